#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// The alarm: a WAV file (PCM, 16-bit, mono, 44100 Hz, 24255 samples: 0.55 s) of one bell-like
// tone at 1320 Hz with a weaker harmonic at 2640 Hz, starting near 60% of full scale, halving
// every 100 ms, with a short fade at the end. Made once, on first use.
std::string_view SomAlarme();

// The text cut to at most `unidades` UTF-16 units, never inside a character; what the system's
// balloon fields hold (titles 63 units, texts 255).
std::string CortaUtf16(std::string_view texto, size_t unidades);

}  // namespace tarvex
