// Decodes each compressed file of a fixture folder (make_fixtures.sh) as
// the decoder program does, through libsndfile read as 16-bit, and compares
// it with its reference decoder's WAVE: the same rate, channels and length,
// each sample within 1 LSB. Built for every target, so that the libraries
// cross-built for Windows are held to what Debian's decoders make.
//   sndfile_check DIR
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Pcm {
    int rate = 0;
    int channels = 0;
    std::vector<short> samples;
};

bool readAll(const std::string& path, Pcm* pcm) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        std::printf("%s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    pcm->rate = info.samplerate;
    pcm->channels = info.channels;
    // To the end, not to the frame count the header claims: a length that
    // comes out wrong must show.
    std::vector<short> block(4096 * static_cast<size_t>(info.channels));
    sf_count_t got;
    while ((got = sf_readf_short(file, block.data(), 4096)) > 0)
        pcm->samples.insert(pcm->samples.end(), block.begin(), block.begin() + got * info.channels);
    sf_close(file);
    return true;
}

bool check(const std::string& dir, const std::string& encoded, const std::string& reference) {
    Pcm got, want;
    if (!readAll(dir + "/" + encoded, &got) || !readAll(dir + "/" + reference, &want))
        return false;
    if (got.rate != want.rate || got.channels != want.channels) {
        std::printf("%s: %d Hz, %d channels; the reference has %d Hz, %d channels\n", encoded.c_str(),
                    got.rate, got.channels, want.rate, want.channels);
        return false;
    }
    size_t frames = got.samples.size() / static_cast<size_t>(got.channels);
    size_t wantFrames = want.samples.size() / static_cast<size_t>(want.channels);
    if (frames != wantFrames) {
        std::printf("%s: %zu frames; the reference has %zu\n", encoded.c_str(), frames, wantFrames);
        return false;
    }
    int worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < got.samples.size(); ++i) {
        int d = std::abs(got.samples[i] - want.samples[i]);
        if (d > worst) {
            worst = d;
            worstAt = i;
        }
    }
    std::printf("%s: %zu frames at %d Hz, worst difference %d LSB", encoded.c_str(), frames, got.rate, worst);
    if (worst > 1) {
        std::printf(" (frame %zu, channel %zu)\n", worstAt / static_cast<size_t>(got.channels),
                    worstAt % static_cast<size_t>(got.channels));
        return false;
    }
    std::printf("\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sndfile_check DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::ifstream cases(dir + "/cases.txt");
    if (!cases) {
        std::printf("%s/cases.txt: no such file\n", dir.c_str());
        return 1;
    }
    int passed = 0, failed = 0;
    std::string line;
    while (std::getline(cases, line)) {
        std::istringstream fields(line);
        std::string encoded, reference;
        if (!(fields >> encoded >> reference))
            continue;
        (check(dir, encoded, reference) ? passed : failed)++;
    }
    std::printf("%s\n%d passed, %d failed\n", sf_version_string(), passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
