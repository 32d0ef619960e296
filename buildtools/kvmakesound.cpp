// Writes the completion sound the program plays when a long operation has finished: a short two-note
// chime, 16-bit mono PCM at 22,050 Hz, as a WAV file.
//   kvmakesound OUT.wav
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;

void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A bell-like note added into the samples from start on: the tone and its octave, a short rise to avoid a
// click, then a decay.
void AddNote(std::vector<double>& samples, double start, double frequency, double length) {
  const size_t first = static_cast<size_t>(start * kRate);
  const size_t count = static_cast<size_t>(length * kRate);
  for (size_t i = 0; i < count && first + i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double rise = std::min(1.0, t / 0.005);
    const double envelope = rise * std::exp(-t * 6.0);
    const double phase = 2 * std::numbers::pi * frequency * t;
    samples[first + i] += envelope * (0.8 * std::sin(phase) + 0.2 * std::sin(2 * phase));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvmakesound OUT.wav\n");
    return 2;
  }
  std::vector<double> samples(static_cast<size_t>(0.75 * kRate), 0.0);
  AddNote(samples, 0.0, 880.0, 0.45);    // A5
  AddNote(samples, 0.15, 1318.5, 0.60);  // E6
  // The last milliseconds fade to silence, so that the player's stop makes no click either.
  const size_t fade = static_cast<size_t>(0.02 * kRate);
  for (size_t i = 0; i < fade; ++i) samples[samples.size() - 1 - i] *= static_cast<double>(i) / fade;

  std::string data;
  for (const double v : samples) {
    const double scaled = std::clamp(v * 0.45, -1.0, 1.0) * 32767.0;
    Put16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(scaled))));
  }
  std::string wav = "RIFF";
  Put32(wav, static_cast<uint32_t>(36 + data.size()));
  wav += "WAVEfmt ";
  Put32(wav, 16);
  Put16(wav, 1);              // PCM
  Put16(wav, 1);              // mono
  Put32(wav, kRate);
  Put32(wav, kRate * 2);      // bytes a second
  Put16(wav, 2);              // bytes a frame
  Put16(wav, 16);             // bits a sample
  wav += "data";
  Put32(wav, static_cast<uint32_t>(data.size()));
  wav += data;

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
  if (!out) {
    std::fprintf(stderr, "kvmakesound: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
