// Two builds of the jpegpress module in one process, encoding the same picture in
// alternation: the ratio of their times, pair by pair. On a shared machine the load moves
// within seconds, so two builds timed in separate runs can differ by more than the change
// between them; timed in alternating short batches, both see the same load, and the
// median of the pairs' ratios is steady to a point or two. Without folders both sides are
// the module beside this program: the spread of an identical pair, what noise alone gives.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jpeg_test_support.h"
#include "jpegpress/jpeg_encoder_table.h"
#include "platform/module.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: bench_jpegpress_ab [options] [FOLDER_A FOLDER_B]\n"
    "Encodes one test picture with the jpegpress module in FOLDER_A and the one in FOLDER_B\n"
    "in alternating short batches and prints the median and quartiles of time(B) / time(A)\n"
    "over the pairs (below 1: B is faster). Without folders both are the module beside this\n"
    "program, which shows the spread that noise alone gives.\n"
    "  --size WxH          picture size, multiples of 16 up to 8192 (default 640x480)\n"
    "  --layout bgr|planar source layout (default bgr)\n"
    "  --sampling 420|422  chroma sampling (default 420; planar is 420 only)\n"
    "  --rotation 0-3      quarter turns (default 0)\n"
    "  --quality 1-100     (default 75)\n"
    "  --benchmark_min_time=SECONDS  how long to alternate (default 2, 0.5 without folders)\n";

struct Side {
  std::unique_ptr<platform::Module> module;
  JpegEncoderTable table{};
  JpegEncoder* encoder = nullptr;
};

bool load(const std::string& folder, Side& side) {
  side.module = platform::loadModuleFrom(folder, "jpegpress.dll");
  if (!side.module) {
    std::fprintf(stderr, "bench_jpegpress_ab: no loadable %s in %s\n",
                 platform::moduleFileName("jpegpress.dll").c_str(), folder.c_str());
    return false;
  }
  const auto get = reinterpret_cast<DllGetDataFunction>(side.module->symbol("DllGetData"));
  if (get == nullptr || get(&side.table) == 0 || side.table.CreateEncoder(&side.encoder) == 0) {
    std::fprintf(stderr, "bench_jpegpress_ab: the module in %s gives no encoder\n", folder.c_str());
    return false;
  }
  return true;
}

bool parseSize(const char* text, int& width, int& height) {
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  if (end == text || *end != 'x') return false;
  const char* rest = end + 1;
  const long h = std::strtol(rest, &end, 10);
  if (end == rest || *end != '\0') return false;
  if (w < 16 || h < 16 || w > 8192 || h > 8192 || w % 16 != 0 || h % 16 != 0) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool parseInt(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 640, height = 480, rotation = 0, quality = 75;
  bool planar = false, sampling420 = true;
  double seconds = -1;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg.rfind("--benchmark_min_time=", 0) == 0) {
      char* end = nullptr;
      const char* text = arg.c_str() + std::strlen("--benchmark_min_time=");
      seconds = std::strtod(text, &end);
      ok = end != text && (*end == '\0' || std::strcmp(end, "s") == 0) && seconds > 0 && seconds <= 600;
    } else if (arg == "--size" && value) {
      ok = parseSize(value, width, height);
      ++i;
    } else if (arg == "--layout" && value) {
      ok = std::strcmp(value, "bgr") == 0 || std::strcmp(value, "planar") == 0;
      planar = std::strcmp(value, "planar") == 0;
      ++i;
    } else if (arg == "--sampling" && value) {
      ok = std::strcmp(value, "420") == 0 || std::strcmp(value, "422") == 0;
      sampling420 = std::strcmp(value, "420") == 0;
      ++i;
    } else if (arg == "--rotation" && value) {
      ok = parseInt(value, 0, 3, rotation);
      ++i;
    } else if (arg == "--quality" && value) {
      ok = parseInt(value, 1, 100, quality);
      ++i;
    } else if (!arg.empty() && arg[0] != '-') {
      folders.push_back(arg);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "bench_jpegpress_ab: bad argument or value: %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (folders.size() != 0 && folders.size() != 2) {
    std::fprintf(stderr, "bench_jpegpress_ab: give two folders or none\n%s", kUsage);
    return 2;
  }
  if (planar && !sampling420) {
    std::fprintf(stderr, "bench_jpegpress_ab: planar input is 4:2:0 only\n");
    return 2;
  }
  if (folders.empty()) {
    const std::string own = platform::programDirectory();
    folders = {own, own};
    if (seconds < 0) seconds = 0.5;
  }
  if (seconds < 0) seconds = 2;

  Side a, b;
  if (!load(folders[0], a) || !load(folders[1], b)) return 1;
  a.table.SetQuality(a.encoder, static_cast<uint32_t>(quality));
  b.table.SetQuality(b.encoder, static_cast<uint32_t>(quality));

  const jpegpress::testing::RgbPicture picture = jpegpress::testing::naturalPicture(width, height, 42);
  const std::vector<uint8_t> input =
      planar ? jpegpress::testing::toPlanar(picture) : jpegpress::testing::toBgr24(picture);
  const EncodeParams params{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                            planar ? kJpegFormatPlanar : kJpegFormatBgr24, 0,
                            static_cast<uint32_t>(rotation),
                            sampling420 ? kJpegSampling420 : kJpegSampling422};
  // Two bytes a pixel and the 32 the pipeline keeps in front, as the device program gives.
  std::vector<uint8_t> outA(static_cast<size_t>(width) * height * 2 + 32), outB(outA.size());
  auto encode = [&](Side& side, std::vector<uint8_t>& out) {
    EncodeParams p = params;
    return side.table.EncodeFrame(side.encoder, out.data() + 32, input.data(), &p, 1);
  };
  const uint32_t bytesA = encode(a, outA), bytesB = encode(b, outB);
  if (bytesA == 0 || bytesB == 0) {
    std::fprintf(stderr, "bench_jpegpress_ab: the encoder refused the picture\n");
    return 1;
  }
  const bool same = bytesA == bytesB && std::memcmp(outA.data() + 32, outB.data() + 32, bytesA) == 0;

  // Batches of about 0.6 megapixels, each after an untimed encode, so that both sides are
  // timed with the picture in the caches; the order within a pair alternates.
  const int batch = std::max(1, 600000 / (width * height));
  auto timeBatch = [&](Side& side, std::vector<uint8_t>& out) {
    encode(side, out);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < batch; ++i) encode(side, out);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> ratios;
  const Clock::time_point end =
      Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
  while (ratios.size() < 11 || Clock::now() < end) {
    double ta, tb;
    if (ratios.size() % 2 == 0) {
      ta = timeBatch(a, outA);
      tb = timeBatch(b, outB);
    } else {
      tb = timeBatch(b, outB);
      ta = timeBatch(a, outA);
    }
    ratios.push_back(tb / ta);
  }
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  std::printf("A: %s\nB: %s\n", folders[0].c_str(), folders[1].c_str());
  std::printf("%dx%d %s %s q%d rotation %d: time B / time A median %.3f, quartiles %.3f-%.3f "
              "(%zu pairs of %d encodes); %s (A %u bytes, B %u)\n",
              width, height, planar ? "planar" : "bgr", sampling420 ? "4:2:0" : "4:2:2", quality,
              rotation, ratios[n / 2], ratios[n / 4], ratios[(3 * n) / 4], n, batch,
              same ? "same bytes" : "different bytes", bytesA, bytesB);
  return 0;
}
