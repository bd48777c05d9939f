// ALSA's functions that the sound card speaker calls, each with the signature
// <alsa/asoundlib.h> gives it, found at its first call in libasound.so.2, which
// is loaded then. A program that plays on the PC speaker never loads ALSA: its
// hundreds of symbols cost the first tone some 25 ms on a slow machine.
//
// When the library will not load, each function fails as ALSA fails, with an
// error code (-ENOENT), and snd_strerror gives the loader's reason for any code,
// so that it reaches the user as the reason the device will not open.
//
// A function preloaded in the library's place (LD_PRELOAD) is found first, as in
// a program linked with the library.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cerrno>
#include <string>
#include <type_traits>

namespace {

constexpr int kNoLibrary = -ENOENT;
constexpr int kNoFunction = -ENOSYS;

struct Library {
  void* handle = nullptr;
  std::string error;  // why it did not load
};

const Library& Alsa() {
  static const Library library = [] {
    Library loaded;
    loaded.handle = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (loaded.handle == nullptr) {
      const char* error = dlerror();
      loaded.error = error != nullptr ? error : "libasound.so.2 will not load";
    }
    return loaded;
  }();
  return library;
}

// The library's function for the stand-in |Own| of the same type, looked up once.
// dlsym gives a function's default version, the one a link with the library binds
// (snd_pcm_hw_params_set_rate_near@@ALSA_0.9.0rc4, not its older form).
template <auto Own>
struct Real;

template <typename Result, typename... Args, Result (*Own)(Args...)>
struct Real<Own> {
  using Function = Result (*)(Args...);

  // Calls the library's function |name| with |args|; an error code when the library
  // will not load (kNoLibrary) or lacks the function (kNoFunction).
  static Result Call(const char* name, Args... args) {
    const Function function = Find(name);
    if (function != nullptr) return function(args...);
    return Alsa().handle == nullptr ? kNoLibrary : kNoFunction;
  }

  // The same for a function that gives |failed| in their place.
  static Result CallOr(const char* name, std::type_identity_t<Result> failed, Args... args) {
    const Function function = Find(name);
    return function != nullptr ? function(args...) : failed;
  }

 private:
  static Function Find(const char* name) {
    static const Function function = [name] {
      void* found = nullptr;
      if (Alsa().handle != nullptr) {
        found = dlsym(RTLD_NEXT, name);
        if (found == nullptr) found = dlsym(Alsa().handle, name);
      }
      return reinterpret_cast<Function>(found);
    }();
    return function;
  }
};

}  // namespace

extern "C" {

int snd_lib_error_set_handler(snd_lib_error_handler_t handler) {
  return Real<snd_lib_error_set_handler>::Call(__func__, handler);
}

const char* snd_strerror(int errnum) {
  if (Alsa().handle == nullptr) return Alsa().error.c_str();
  return Real<snd_strerror>::CallOr(__func__, "Unknown error", errnum);
}

int snd_output_buffer_open(snd_output_t** outputp) {
  return Real<snd_output_buffer_open>::Call(__func__, outputp);
}

size_t snd_output_buffer_string(snd_output_t* output, char** buf) {
  return Real<snd_output_buffer_string>::CallOr(__func__, 0, output, buf);
}

int snd_output_close(snd_output_t* output) { return Real<snd_output_close>::Call(__func__, output); }

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  return Real<snd_pcm_open>::Call(__func__, pcm, name, stream, mode);
}

int snd_pcm_close(snd_pcm_t* pcm) { return Real<snd_pcm_close>::Call(__func__, pcm); }

snd_pcm_type_t snd_pcm_type(snd_pcm_t* pcm) {
  return Real<snd_pcm_type>::CallOr(__func__, SND_PCM_TYPE_HW, pcm);
}

snd_pcm_state_t snd_pcm_state(snd_pcm_t* pcm) {
  return Real<snd_pcm_state>::CallOr(__func__, SND_PCM_STATE_DISCONNECTED, pcm);
}

int snd_pcm_dump(snd_pcm_t* pcm, snd_output_t* out) { return Real<snd_pcm_dump>::Call(__func__, pcm, out); }

int snd_pcm_prepare(snd_pcm_t* pcm) { return Real<snd_pcm_prepare>::Call(__func__, pcm); }

int snd_pcm_start(snd_pcm_t* pcm) { return Real<snd_pcm_start>::Call(__func__, pcm); }

int snd_pcm_drop(snd_pcm_t* pcm) { return Real<snd_pcm_drop>::Call(__func__, pcm); }

int snd_pcm_resume(snd_pcm_t* pcm) { return Real<snd_pcm_resume>::Call(__func__, pcm); }

int snd_pcm_wait(snd_pcm_t* pcm, int timeout) { return Real<snd_pcm_wait>::Call(__func__, pcm, timeout); }

snd_pcm_sframes_t snd_pcm_avail(snd_pcm_t* pcm) { return Real<snd_pcm_avail>::Call(__func__, pcm); }

int snd_pcm_delay(snd_pcm_t* pcm, snd_pcm_sframes_t* delayp) {
  return Real<snd_pcm_delay>::Call(__func__, pcm, delayp);
}

snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size) {
  return Real<snd_pcm_writei>::Call(__func__, pcm, buffer, size);
}

// The room snd_pcm_hw_params_alloca and snd_pcm_sw_params_alloca make.
size_t snd_pcm_hw_params_sizeof(void) { return Real<snd_pcm_hw_params_sizeof>::CallOr(__func__, 0); }

size_t snd_pcm_sw_params_sizeof(void) { return Real<snd_pcm_sw_params_sizeof>::CallOr(__func__, 0); }

int snd_pcm_hw_params_any(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
  return Real<snd_pcm_hw_params_any>::Call(__func__, pcm, params);
}

int snd_pcm_hw_params_set_access(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_access_t _access) {
  return Real<snd_pcm_hw_params_set_access>::Call(__func__, pcm, params, _access);
}

int snd_pcm_hw_params_set_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_format_t val) {
  return Real<snd_pcm_hw_params_set_format>::Call(__func__, pcm, params, val);
}

int snd_pcm_hw_params_set_channels_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* val) {
  return Real<snd_pcm_hw_params_set_channels_near>::Call(__func__, pcm, params, val);
}

int snd_pcm_hw_params_set_rate_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* val,
                                    int* dir) {
  return Real<snd_pcm_hw_params_set_rate_near>::Call(__func__, pcm, params, val, dir);
}

int snd_pcm_hw_params_set_buffer_time_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* val,
                                           int* dir) {
  return Real<snd_pcm_hw_params_set_buffer_time_near>::Call(__func__, pcm, params, val, dir);
}

int snd_pcm_hw_params_set_period_time_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* val,
                                           int* dir) {
  return Real<snd_pcm_hw_params_set_period_time_near>::Call(__func__, pcm, params, val, dir);
}

int snd_pcm_hw_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
  return Real<snd_pcm_hw_params>::Call(__func__, pcm, params);
}

int snd_pcm_hw_params_get_buffer_size(const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* val) {
  return Real<snd_pcm_hw_params_get_buffer_size>::Call(__func__, params, val);
}

int snd_pcm_hw_params_get_period_size(const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* frames,
                                      int* dir) {
  return Real<snd_pcm_hw_params_get_period_size>::Call(__func__, params, frames, dir);
}

int snd_pcm_sw_params_current(snd_pcm_t* pcm, snd_pcm_sw_params_t* params) {
  return Real<snd_pcm_sw_params_current>::Call(__func__, pcm, params);
}

int snd_pcm_sw_params_set_start_threshold(snd_pcm_t* pcm, snd_pcm_sw_params_t* params,
                                          snd_pcm_uframes_t val) {
  return Real<snd_pcm_sw_params_set_start_threshold>::Call(__func__, pcm, params, val);
}

int snd_pcm_sw_params_set_avail_min(snd_pcm_t* pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val) {
  return Real<snd_pcm_sw_params_set_avail_min>::Call(__func__, pcm, params, val);
}

int snd_pcm_sw_params_get_boundary(const snd_pcm_sw_params_t* params, snd_pcm_uframes_t* val) {
  return Real<snd_pcm_sw_params_get_boundary>::Call(__func__, params, val);
}

int snd_pcm_sw_params_set_silence_threshold(snd_pcm_t* pcm, snd_pcm_sw_params_t* params,
                                            snd_pcm_uframes_t val) {
  return Real<snd_pcm_sw_params_set_silence_threshold>::Call(__func__, pcm, params, val);
}

int snd_pcm_sw_params_set_silence_size(snd_pcm_t* pcm, snd_pcm_sw_params_t* params, snd_pcm_uframes_t val) {
  return Real<snd_pcm_sw_params_set_silence_size>::Call(__func__, pcm, params, val);
}

int snd_pcm_sw_params(snd_pcm_t* pcm, snd_pcm_sw_params_t* params) {
  return Real<snd_pcm_sw_params>::Call(__func__, pcm, params);
}

}  // extern "C"
