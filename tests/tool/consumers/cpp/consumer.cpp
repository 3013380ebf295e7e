// A C++ program using the installed library through find_package(kt46va32) and its wrapper.
#include <cstdio>
#include <vector>

#include <kt46va32.hpp>

int main() {
    kt46va::Codec codec;
    double energy = 0.0;
    for (int n = 0; n < 100; ++n) {
        kt46va::Speech speech;
        for (std::size_t i = 0; i < speech.size(); ++i) {
            int phase = static_cast<int>((n * speech.size() + i) % 20);  // a 400 Hz triangle
            speech[i] = static_cast<std::int16_t>((phase < 10 ? phase : 20 - phase) * 1000 - 5000);
        }
        kt46va::Frame frame = codec.encode(speech);
        kt46va::Speech decoded = n == 50 ? codec.decodeLost() : codec.decode(frame);
        for (std::int16_t s : decoded) {
            energy += static_cast<double>(s) * s;
        }
    }
    if (energy < 100.0 * 80 * 1000.0 * 1000.0) {
        std::fprintf(stderr, "decoded speech is too quiet: energy %g\n", energy);
        return 1;
    }
    std::printf("C++ consumer: ok\n");
    return 0;
}
