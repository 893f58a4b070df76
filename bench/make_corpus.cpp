// The benchmarks' corpus, generated from fixed seeds so that every clone and
// every machine gets the same bytes: six inputs of 20 MiB, each a multiple of
// 4096 bytes (engine_bench also sends each as a GIF image 4096 pixels wide).
//
//   make_corpus DIR              (bench/make_corpus.sh builds and runs it; DIR is created)
//   make_corpus --tree TEXT DIR  the small tree: 5,000 members cut from TEXT
//
//   text.bin        English-like prose with manual-page markup: words of a
//                   generated vocabulary in Zipf frequencies, lines of ~72
//   exe.bin         x86-64-like machine code (prologues, moves, calls with
//                   near displacements, padding) with string and pointer tables
//   random.bin      incompressible bytes
//   zeros.bin       all 0x00
//   img_flat.bin    a smooth colour picture with a fine grain, quantized to a
//                   6x7x6 palette (one byte a pixel): flat areas and bands
//   img_dither.bin  the same picture with Floyd-Steinberg dithering
//
// The small tree is 5,000 files f0000.txt ... f4999.txt of 100 to 2,000
// bytes (a fixed seed draws the sizes), as old libraries of many small text
// members hold: file i is cut from TEXT at i * (size of TEXT / 5,000), so the
// pieces spread over the whole text and no two overlap.  bench/make_corpus.sh
// cuts it from the real text, the troff sources of manual pages.
//
// Files already present are rewritten.  Exit status 1 when a file can't be
// written or TEXT can't be read or is too short.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kSize = 20u << 20;
constexpr std::size_t kWidth = 4096;
constexpr std::size_t kHeight = kSize / kWidth;

// splitmix64: fast, and the same sequence everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) * n >> 32); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    uint64_t s_;
};

// Pronounceable words from syllables, most frequent first.
std::vector<std::string> vocabulary(Rng& rng, std::size_t n) {
    static const char* const onsets[] = {"", "b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s",
                                         "t", "v", "w", "st", "tr", "pr", "ch", "sh", "th", "gr", "pl"};
    static const char* const vowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "io", "ai", "ee"};
    static const char* const codas[] = {"", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "ck", "m"};
    std::vector<std::string> words;
    while (words.size() < n) {
        const uint32_t syllables = 1 + rng.below(words.size() < 100 ? 2 : 4);
        std::string w;
        for (uint32_t i = 0; i < syllables; ++i) {
            w += onsets[rng.below(std::size(onsets))];
            w += vowels[rng.below(std::size(vowels))];
            w += codas[rng.below(std::size(codas))];
        }
        words.push_back(w);
    }
    return words;
}

// Picks indices 0..n-1 with probability about 1/(i+1) (Zipf), by inverting
// the cumulative weights.
class Zipf {
public:
    explicit Zipf(std::size_t n) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) cum_.push_back(sum += 1.0 / double(i + 1));
    }
    std::size_t pick(Rng& rng) const {
        const double x = rng.unit() * cum_.back();
        std::size_t lo = 0, hi = cum_.size() - 1;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (cum_[mid] < x) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }

private:
    std::vector<double> cum_;
};

Bytes make_text() {
    Rng rng(1);
    const std::vector<std::string> words = vocabulary(rng, 6000);
    const Zipf zipf(words.size());
    static const char* const macros[] = {".SH ", ".TP\n", ".PP\n", ".B ", ".I ", ".BR "};
    std::string out;
    out.reserve(kSize + 4096);
    std::size_t column = 0;
    bool sentence_start = true;
    while (out.size() < kSize) {
        const uint32_t r = rng.below(1000);
        if (column == 0 && r < 40) {                     // a markup line
            const char* m = macros[rng.below(std::size(macros))];
            out += m;
            if (m[std::strlen(m) - 1] == ' ') {
                std::string w = words[zipf.pick(rng)];
                if (m[1] == 'S') for (char& c : w) c = static_cast<char>(c - 'a' + 'A');
                out += w + "\n";
            }
            continue;
        }
        std::string w = words[zipf.pick(rng)];
        if (sentence_start) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        if (r < 25) w = "\\fB" + w + "\\fR";             // bold, as in manual pages
        else if (r < 40) w = "\\-" + w;
        sentence_start = false;
        if (column + w.size() + 1 > 72) {
            out += '\n';
            column = 0;
        } else if (column > 0) {
            out += ' ';
            ++column;
        }
        out += w;
        column += w.size();
        const uint32_t p = rng.below(100);
        if (p < 7) {
            out += '.';
            sentence_start = true;
            if (rng.below(8) == 0) {                     // paragraph
                out += "\n.PP\n";
                column = 0;
            }
        } else if (p < 12) {
            out += ',';
        }
    }
    out.resize(kSize);
    return Bytes(out.begin(), out.end());
}

Bytes make_exe() {
    Rng rng(2);
    Bytes out;
    out.reserve(kSize + 4096);
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto put64 = [&](uint64_t v) { for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    const std::vector<std::string> names = vocabulary(rng, 3000);
    const Zipf zipf(names.size());
    auto disp = [&] {                                    // small frame offsets mostly
        return rng.below(4) ? static_cast<uint8_t>(0x100 - 8 * (1 + rng.below(16))) : static_cast<uint8_t>(8 * rng.below(32));
    };
    while (out.size() < kSize) {
        const uint32_t section = rng.below(100);
        if (section < 78) {                              // a function
            out.insert(out.end(), {0x55, 0x48, 0x89, 0xE5});                 // push rbp; mov rbp, rsp
            if (rng.below(2)) { out.insert(out.end(), {0x48, 0x83, 0xEC}); out.push_back(static_cast<uint8_t>(16 * (1 + rng.below(8)))); }
            const uint32_t n = 4 + rng.below(60);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t reg = rng.below(8);
                switch (rng.below(10)) {
                    case 0: case 1:                                              // mov r, [rbp+d8]
                        out.insert(out.end(), {0x48, 0x8B, static_cast<uint8_t>(0x45 | reg << 3), disp()});
                        break;
                    case 2: case 3:                                              // mov [rbp+d8], r
                        out.insert(out.end(), {0x48, 0x89, static_cast<uint8_t>(0x45 | reg << 3), disp()});
                        break;
                    case 4:                                                      // mov r32, imm32
                        out.push_back(static_cast<uint8_t>(0xB8 + reg));
                        put32(rng.below(4) ? rng.below(256) : static_cast<uint32_t>(rng.next()));
                        break;
                    case 5:                                                      // call rel32
                        out.push_back(0xE8);
                        put32(static_cast<uint32_t>(-static_cast<int32_t>(rng.below(1 << 20))));
                        break;
                    case 6:                                                      // test/cmp; jcc rel8
                        out.insert(out.end(), {0x48, 0x85, static_cast<uint8_t>(0xC0 | reg << 3 | rng.below(8))});
                        out.push_back(static_cast<uint8_t>(0x74 + rng.below(2)));
                        out.push_back(static_cast<uint8_t>(rng.below(64)));
                        break;
                    case 7:                                                      // lea r, [rip+d32]
                        out.insert(out.end(), {0x48, 0x8D, static_cast<uint8_t>(0x05 | reg << 3)});
                        put32(rng.below(1 << 22));
                        break;
                    case 8:                                                      // mov rdi, rax / xor eax, eax
                        if (rng.below(2)) out.insert(out.end(), {0x48, 0x89, 0xC7});
                        else out.insert(out.end(), {0x31, 0xC0});
                        break;
                    default:                                                     // add r, imm8
                        out.insert(out.end(), {0x48, 0x83, static_cast<uint8_t>(0xC0 | reg), static_cast<uint8_t>(rng.below(64))});
                        break;
                }
            }
            out.insert(out.end(), {0xC9, 0xC3});                             // leave; ret
            while (out.size() % 16) out.push_back(rng.below(3) ? 0xCC : 0x90); // padding
        } else if (section < 90) {                       // a string table
            const uint32_t n = 20 + rng.below(200);
            for (uint32_t i = 0; i < n; ++i) {
                const std::string& s = names[zipf.pick(rng)];
                out.insert(out.end(), s.begin(), s.end());
                if (rng.below(3) == 0) { const std::string& t = names[zipf.pick(rng)]; out.push_back('_'); out.insert(out.end(), t.begin(), t.end()); }
                out.push_back(0);
            }
        } else if (section < 97) {                       // a pointer table
            uint64_t addr = 0x400000 + (rng.next() & 0xFFFFF0);
            const uint32_t n = 16 + rng.below(256);
            for (uint32_t i = 0; i < n; ++i) put64(addr += 8 * (1 + rng.below(64)));
        } else {                                         // zero fill up to an alignment
            const std::size_t pad = 512 - out.size() % 512;
            out.insert(out.end(), pad, 0);
        }
    }
    out.resize(kSize);
    return out;
}

Bytes make_random() {
    Rng rng(3);
    Bytes out(kSize);
    for (std::size_t i = 0; i < kSize; i += 8) {
        const uint64_t v = rng.next();
        std::memcpy(&out[i], &v, 8);
    }
    return out;
}

// A smooth picture: soft blobs of colour over a diagonal gradient, each
// channel 0..1.  Computed on a grid of one point per kStep pixels each way
// and interpolated in between, which a picture this smooth can't tell.
class Picture {
public:
    explicit Picture(Rng& rng) {
        struct Blob { double x, y, r, c[3]; };
        std::vector<Blob> blobs;
        for (int i = 0; i < 24; ++i)          // wide washes of colour
            blobs.push_back({rng.unit() * kWidth, rng.unit() * kHeight, 200 + rng.unit() * 900,
                             {rng.unit(), rng.unit(), rng.unit()}});
        for (int i = 0; i < 30000; ++i)       // and small shapes over them
            blobs.push_back({rng.unit() * kWidth, rng.unit() * kHeight, 4 + rng.unit() * 60,
                             {rng.unit(), rng.unit(), rng.unit()}});
        // Each blob adds its colour, weighted, to the grid points within
        // reach; the weight beyond sqrt(12) radii is below 2e-5 and left out.
        std::vector<double> sum(kGridW * kGridH * 4, 0.0);
        for (const Blob& b : blobs) {
            const double reach = b.r * std::sqrt(12.0);
            const auto lo = [](double v) { return v < 0 ? std::size_t(0) : std::size_t(v / kStep); };
            const std::size_t x0 = lo(b.x - reach), x1 = std::min(kGridW - 1, lo(b.x + reach) + 1);
            const std::size_t y0 = lo(b.y - reach), y1 = std::min(kGridH - 1, lo(b.y + reach) + 1);
            for (std::size_t gy = y0; gy <= y1; ++gy)
                for (std::size_t gx = x0; gx <= x1; ++gx) {
                    const double dx = double(gx * kStep) - b.x, dy = double(gy * kStep) - b.y;
                    const double d2 = (dx * dx + dy * dy) / (b.r * b.r);
                    if (d2 > 12) continue;
                    const double k = 3 * std::exp(-d2);
                    double* p = &sum[(gy * kGridW + gx) * 4];
                    for (int i = 0; i < 3; ++i) p[i] += k * b.c[i];
                    p[3] += k;
                }
        }
        grid_.resize(kGridW * kGridH * 3);
        for (std::size_t gy = 0; gy < kGridH; ++gy)
            for (std::size_t gx = 0; gx < kGridW; ++gx) {
                const double g = (double(gx) / kGridW + double(gy) / kGridH) / 2;
                const double base[3] = {0.15 + 0.5 * g, 0.2 + 0.3 * g, 0.45 - 0.3 * g};
                const double* p = &sum[(gy * kGridW + gx) * 4];
                for (std::size_t i = 0; i < 3; ++i) grid_[(gy * kGridW + gx) * 3 + i] = (base[i] + p[i]) / (1 + p[3]);
            }
    }
    void at(std::size_t x, std::size_t y, double rgb[3]) const {
        const std::size_t gx = x / kStep, gy = y / kStep;
        const double fx = double(x % kStep) / kStep, fy = double(y % kStep) / kStep;
        const double* a = &grid_[(gy * kGridW + gx) * 3];
        const double* b = a + 3;
        const double* c = a + kGridW * 3;
        const double* d = c + 3;
        for (int i = 0; i < 3; ++i)
            rgb[i] = (a[i] * (1 - fx) + b[i] * fx) * (1 - fy) + (c[i] * (1 - fx) + d[i] * fx) * fy;
    }

private:
    static constexpr std::size_t kStep = 4;
    static constexpr std::size_t kGridW = kWidth / kStep + 1, kGridH = kHeight / kStep + 1;
    std::vector<double> grid_;
};

// Palette of 6 x 7 x 6 levels; index r*42 + g*6 + b.
constexpr double kGrain = 0.06;
constexpr int kLevels[3] = {6, 7, 6};

// Quantizes the picture, with Floyd-Steinberg error diffusion or without.
Bytes make_image(const Picture& pic, bool dither) {
    Bytes out(kSize);
    std::vector<double> err(2 * (kWidth + 2) * 3, 0.0);   // this row and the next, per channel
    for (std::size_t y = 0; y < kHeight; ++y) {
        double* cur = &err[(y % 2) * (kWidth + 2) * 3];
        double* nxt = &err[((y + 1) % 2) * (kWidth + 2) * 3];
        std::fill(nxt, nxt + (kWidth + 2) * 3, 0.0);
        for (std::size_t x = 0; x < kWidth; ++x) {
            double rgb[3];
            pic.at(x, y, rgb);
            // A fine grain, as a photograph has, so that flat areas break up
            // near the palette's steps.
            uint64_t h = (y * kWidth + x) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
            h *= 0xBF58476D1CE4E5B9ull;
            for (unsigned c = 0; c < 3; ++c) rgb[c] += kGrain * (double((h >> (16 * c)) & 0xFFFF) / 65536.0 - 0.5);
            int q[3];
            for (std::size_t c = 0; c < 3; ++c) {
                const double top = kLevels[c] - 1;
                const double v = rgb[c] * top + (dither ? cur[(x + 1) * 3 + c] : 0);
                q[c] = static_cast<int>(std::lround(std::fmin(std::fmax(v, 0), top)));
                if (!dither) continue;
                const double e = v - q[c];
                cur[(x + 2) * 3 + c] += e * 7 / 16;
                nxt[x * 3 + c] += e * 3 / 16;
                nxt[(x + 1) * 3 + c] += e * 5 / 16;
                nxt[(x + 2) * 3 + c] += e * 1 / 16;
            }
            out[y * kWidth + x] = static_cast<uint8_t>(q[0] * 42 + q[1] * 6 + q[2]);
        }
    }
    return out;
}

bool write(const std::string& dir, const char* name, const Bytes& data) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f && std::fclose(f) != 0) return false;
    if (!ok) std::fprintf(stderr, "make_corpus: can't write %s\n", path.c_str());
    else std::printf("%-15s %zu bytes\n", name, data.size());
    return ok;
}

constexpr std::size_t kTreeFiles = 5000;
constexpr uint32_t kTreeMin = 100, kTreeMax = 2000;

bool make_tree(const std::string& text_path, const std::string& dir) {
    Bytes text;
    if (FILE* f = std::fopen(text_path.c_str(), "rb")) {
        uint8_t buf[1 << 16];
        for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) text.insert(text.end(), buf, buf + k);
        std::fclose(f);
    }
    const std::size_t stride = text.size() / kTreeFiles;
    if (stride < kTreeMax) {
        std::fprintf(stderr, "make_corpus: %s is missing or holds fewer than %zu bytes\n", text_path.c_str(),
                     kTreeFiles * kTreeMax);
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    Rng rng(5);
    std::size_t total = 0;
    for (std::size_t i = 0; i < kTreeFiles; ++i) {
        const std::size_t n = kTreeMin + rng.below(kTreeMax - kTreeMin + 1);
        char name[16];
        std::snprintf(name, sizeof name, "f%04zu.txt", i);
        const std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        const bool ok = f && std::fwrite(text.data() + i * stride, 1, n, f) == n;
        if ((f && std::fclose(f) != 0) || !ok) {
            std::fprintf(stderr, "make_corpus: can't write %s\n", path.c_str());
            return false;
        }
        total += n;
    }
    std::printf("%-15s %zu files of %u to %u bytes, %zu bytes in all\n", "small/", kTreeFiles, kTreeMin, kTreeMax,
                total);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--tree") return make_tree(argv[2], argv[3]) ? 0 : 1;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIR\n       make_corpus --tree TEXT DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);           // a failure shows at the first write
    Rng rng(4);
    const Picture pic(rng);
    bool ok = write(dir, "text.bin", make_text());
    ok = write(dir, "exe.bin", make_exe()) && ok;
    ok = write(dir, "random.bin", make_random()) && ok;
    ok = write(dir, "zeros.bin", Bytes(kSize, 0)) && ok;
    ok = write(dir, "img_flat.bin", make_image(pic, false)) && ok;
    ok = write(dir, "img_dither.bin", make_image(pic, true)) && ok;
    return ok ? 0 : 1;
}
