// Turns the bytes a terminal sends for keystrokes into the key codes of the PC
// keyboard service: a key with a character gives that character's code; a key
// without one (arrows, function keys) gives two codes, 0 and then its PC scan
// code. Pure: what it gives depends only on the bytes and the times they came.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>

namespace songs {

/// A key code: a character's code (its Unicode code point), or 0 followed by a
/// scan code for a key without a character.
using KeyCode = std::uint32_t;

/// The code of the Esc key.
inline constexpr KeyCode kEscKey = 27;

/// A moment on the monotonic clock, as keystrokes are timed.
using KeyTime = std::chrono::nanoseconds;

/// A key without a character as a terminal sends it: its bytes, and the scan
/// code that the key gives after its 0.
struct KeySequence {
  std::string_view bytes;
  KeyCode scan;
};

/// Every key without a character that the decoder knows, one row a sequence:
/// those of xterm, VT220, rxvt and the Linux console, Alt with a letter, a
/// digit, - or = (ESC and the key), and Ctrl-Space (a byte 0). A key sent with
/// modifiers (ESC [1;5A, ESC O2D, rxvt's ESC [5^ and ESC ESC [A) counts as the
/// key, so a row holds the form without them. The bytes of each row, fed with
/// nothing after them and settled, give the codes 0 and its scan code.
std::span<const KeySequence> KeySequences();

/// The most bytes a key's sequence takes. Bytes that are not a whole key by
/// then are no key: they were typed as characters, one code each (a paste).
inline constexpr std::size_t kLongestKey = 32;

/// How long an ESC must stand alone before it counts as the Esc key and not as
/// the start of a key's sequence.
inline constexpr KeyTime kEscDelay = std::chrono::milliseconds(50);

class KeyDecoder {
 public:
  /// Takes one byte that the terminal sent, read at |at|. Bytes that waited
  /// longer than kEscDelay before it are settled first. The work is the same
  /// for every byte, however many come.
  void Feed(char byte, KeyTime at);
  /// Lets time pass up to |now|: bytes that have waited kEscDelay since the
  /// last one are settled (a lone ESC is Esc; a broken sequence is dropped).
  void Settle(KeyTime now);
  /// Settles whatever waits, as if no byte could follow.
  void SettleAll();

  /// True when a key code is ready.
  bool HasCode() const { return !codes_.empty(); }
  /// Takes the next ready key code; only when HasCode().
  KeyCode TakeCode();
  /// True while bytes wait for the rest of their key.
  bool Pending() const { return !pending_.empty(); }
  /// When the waiting bytes settle if nothing follows; only when Pending().
  KeyTime SettlesAt() const { return last_ + kEscDelay; }

 private:
  // Turns the waiting bytes into codes as far as they are known; with |final|,
  // no byte is left waiting.
  void Decode(bool final);

  std::string pending_;
  KeyTime last_{};
  std::deque<KeyCode> codes_;
};

}  // namespace songs
