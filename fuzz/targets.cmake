# The fuzz targets, each fuzz/<name>_fuzz.cc, and the libraries each links.
# fuzz/ builds them as libFuzzer programs, tests/fuzz/ as replay tests.
set(SONGS_FUZZ_TARGETS converter key_decoder song_file square_wave)
set(SONGS_FUZZ_LIBS_converter converter test_doubles)
set(SONGS_FUZZ_LIBS_key_decoder platform_terminal)
set(SONGS_FUZZ_LIBS_song_file player test_doubles)
set(SONGS_FUZZ_LIBS_square_wave platform_sound test_doubles)
