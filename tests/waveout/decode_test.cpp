// The compressed formats and 64-bit float, played through ALSA into the
// paced test PCM: what the card played is libsndfile's own decode of the
// same bytes, looped, with blocks split across the caller's buffers. The
// capture backends record the caller's bytes and format record unchanged.
#include "alsa_home.h"
#include "fixture.h"
#include "paced_home.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sndfile.h>
#include <unistd.h>

namespace {

struct Codec {
    const char* name;
    int subformat;  // libsndfile's, for the fixture and the reference
    int channels;
    int rate;
    const char* cardFormat;  // what the paced PCM is opened with
    // The caller's buffers: a few tenths of a second each, and not a
    // multiple of any block, so that blocks are split across buffers.
    size_t buffer;
};

const Codec CODECS[] = {
    {"ms_adpcm_mono", SF_FORMAT_MS_ADPCM, 1, 22050, "S16_LE", 3001},
    {"ms_adpcm_stereo", SF_FORMAT_MS_ADPCM, 2, 44100, "S16_LE", 3001},
    {"ima_adpcm_mono", SF_FORMAT_IMA_ADPCM, 1, 22050, "S16_LE", 3001},
    {"ima_adpcm_stereo", SF_FORMAT_IMA_ADPCM, 2, 44100, "S16_LE", 3001},
    {"gsm610_mono", SF_FORMAT_GSM610, 1, 8000, "S16_LE", 601},
    // The paced PCM takes no 64-bit float: it gets 32-bit float.
    {"float64_stereo", SF_FORMAT_DOUBLE, 2, 44100, "FLOAT_LE", 3001},
};

// Loops of the fixture played; its length is a little over a third of a
// second, so that the loop point comes several times.
const int FRAMES = 7000;
const int LOOPS = 3;

std::string temp_wav(const std::string& dir, const char* name)
{
    return dir + "/" + name + ".wav";
}

std::vector<BYTE> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file of the codec written by libsndfile: a chord with some noise, so
// that every predictor and step size gets used.
WavFile encode(const std::string& path, const Codec& c)
{
    SF_INFO info = {};
    info.samplerate = c.rate;
    info.channels = c.channels;
    info.format = SF_FORMAT_WAV | c.subformat;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return WavFile{};
    std::vector<double> s(size_t(FRAMES) * c.channels);
    unsigned noise = 1;
    for (size_t i = 0; i < s.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        double t = double(i / c.channels) / c.rate;
        s[i] = 0.4 * std::sin(2 * M_PI * (220 + 110 * (i % c.channels)) * t) + 0.2 * std::sin(2 * M_PI * 1870 * t) +
               0.1 * (double(noise >> 16 & 0x7FFF) / 0x4000 - 1);
    }
    sf_writef_double(f, s.data(), FRAMES);
    sf_close(f);
    return read_wav(path);
}

void put32(std::vector<BYTE>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(BYTE(v >> (8 * i)));
}

// libsndfile's decode of a file with `fmt` and `data`, as the card gets
// it: 16-bit samples for the codecs, 32-bit float for doubles.
std::vector<BYTE> reference(const std::string& path, const std::vector<BYTE>& fmt, const std::vector<BYTE>& data,
                            bool isFloat)
{
    std::vector<BYTE> file = {'R', 'I', 'F', 'F'};
    put32(file, uint32_t(4 + 8 + fmt.size() + 8 + data.size()));
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(file, uint32_t(fmt.size()));
    file.insert(file.end(), fmt.begin(), fmt.end());
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    put32(file, uint32_t(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    size_t samples = size_t(info.frames) * info.channels;
    std::vector<BYTE> out(samples * (isFloat ? sizeof(float) : sizeof(int16_t)));
    sf_count_t got = isFloat ? sf_readf_float(f, reinterpret_cast<float*>(out.data()), info.frames)
                             : sf_readf_short(f, reinterpret_cast<int16_t*>(out.data()), info.frames);
    sf_close(f);
    out.resize(size_t(got) * info.channels * (isFloat ? sizeof(float) : sizeof(int16_t)));
    return out;
}

std::vector<BYTE> looped(const std::vector<BYTE>& data, int loops)
{
    std::vector<BYTE> out;
    for (int i = 0; i < loops; ++i)
        out.insert(out.end(), data.begin(), data.end());
    return out;
}

class Decoded : public WaveOutTest, public testing::WithParamInterface<Codec> {
protected:
    // Plays `stream` in the codec's buffers, all queued at once, and
    // closes once every one is back, so that the close drains the card.
    void play(const std::vector<BYTE>& fmt, const std::vector<BYTE>& stream)
    {
        const size_t BUFFER = GetParam().buffer;
        std::vector<BYTE> record(fmt);
        record.resize(std::max(record.size(), sizeof(WAVEFORMATEX)));
        HWAVEOUT hwo = nullptr;
        ASSERT_EQ(api.open(&hwo, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(record.data()),
                           reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
                  MMSYSERR_NOERROR);
        std::vector<WAVEHDR> hdr((stream.size() + BUFFER - 1) / BUFFER);
        for (size_t i = 0; i < hdr.size(); ++i) {
            hdr[i] = {};
            hdr[i].lpData = reinterpret_cast<LPSTR>(const_cast<BYTE*>(stream.data()) + i * BUFFER);
            hdr[i].dwBufferLength = DWORD(std::min(BUFFER, stream.size() - i * BUFFER));
            api.prepare(hwo, &hdr[i], sizeof(WAVEHDR));
            ASSERT_EQ(api.write(hwo, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        await_signals(hdr.size());
        for (WAVEHDR& h : hdr)
            api.unprepare(hwo, &h, sizeof(WAVEHDR));
        ASSERT_EQ(api.close(hwo), MMSYSERR_NOERROR);
    }

};

// Where two streams part, for a readable failure.
size_t first_difference(const std::vector<BYTE>& a, const std::vector<BYTE>& b)
{
    size_t n = std::min(a.size(), b.size());
    return size_t(std::mismatch(a.begin(), a.begin() + long(n), b.begin()).first - a.begin());
}

class Damaged : public Decoded {};

// The block align of a fmt body.
size_t block_align_of(const std::vector<BYTE>& fmt)
{
    return size_t(fmt[12] | fmt[13] << 8);
}

std::string codec_name(const testing::TestParamInfo<Codec>& p)
{
    return p.param.name;
}

}  // namespace

TEST_P(Decoded, PacedCardPlaysTheReferenceDecodeLooped)
{
    const Codec& c = GetParam();
    use_backend("alsa:qz_paced");
    WavFile wav = encode(temp_wav(dir, "fixture"), c);
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    std::vector<BYTE> stream = looped(wav.data, LOOPS);
    std::vector<BYTE> expected = reference(temp_wav(dir, "looped"), wav.fmt, stream, c.subformat == SF_FORMAT_DOUBLE);
    ASSERT_FALSE(expected.empty());
    // The card appends what it plays at every open: each case starts empty.
    remove(paced_stats().c_str());
    remove(alsa_output("qz_paced").c_str());
    play(wav.fmt, stream);

    PacedStats card;
    ASSERT_TRUE(read_paced_stats(paced_stats(), &card));
    EXPECT_EQ(card.format, c.cardFormat);
    EXPECT_EQ(card.rate, unsigned(c.rate));
    std::vector<BYTE> played = read_all(alsa_output("qz_paced"));
    ASSERT_EQ(played.size(), expected.size());
    EXPECT_EQ(first_difference(played, expected), played.size());
}

// A block whose header holds a table index that no encoder writes plays as
// a block of silence, and the blocks around it as ever.
TEST_P(Damaged, BlockPlaysAsSilence)
{
    const Codec& c = GetParam();
    use_backend("alsa:qz_paced");
    WavFile wav = encode(temp_wav(dir, "fixture"), c);
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    size_t align = block_align_of(wav.fmt);
    size_t damaged = 2;
    ASSERT_GT(wav.data.size(), (damaged + 1) * align);
    std::vector<BYTE> stream = wav.data;
    // MS ADPCM's predictor index of the last channel, IMA ADPCM's step
    // index of the first.
    if (c.subformat == SF_FORMAT_MS_ADPCM)
        stream[damaged * align + c.channels - 1] = 7;
    else
        stream[damaged * align + 2] = 89;
    std::vector<BYTE> expected = reference(temp_wav(dir, "ref"), wav.fmt, wav.data, false);
    size_t blockBytes = size_t(wav.fmt[18] | wav.fmt[19] << 8) * c.channels * sizeof(int16_t);
    ASSERT_GE(expected.size(), (damaged + 1) * blockBytes);
    std::fill(expected.begin() + long(damaged * blockBytes), expected.begin() + long((damaged + 1) * blockBytes), 0);
    remove(alsa_output("qz_paced").c_str());
    play(wav.fmt, stream);

    std::vector<BYTE> played = read_all(alsa_output("qz_paced"));
    ASSERT_EQ(played.size(), expected.size());
    EXPECT_EQ(first_difference(played, expected), played.size());
}

// The capture backend keeps what the device was handed: the compressed
// bytes, the caller's own format record with its extension, and the length
// in samples per channel.
TEST_P(Decoded, CaptureKeepsTheCallersBytesAndRecord)
{
    const Codec& c = GetParam();
    WavFile wav = encode(temp_wav(dir, "fixture"), c);
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    std::string captures = dir + "/captures";
    use_backend("capture-fast:" + captures);
    play(wav.fmt, wav.data);

    WavFile got = read_wav(captures + "/0001.wav");
    ASSERT_TRUE(got.wellFormed) << got.problem;
    // A 16-byte fmt (libsndfile's for float) is the record with no extension.
    std::vector<BYTE> record(wav.fmt);
    record.resize(std::max(record.size(), sizeof(WAVEFORMATEX)));
    record.resize(18 + size_t(record[16] | record[17] << 8));
    EXPECT_EQ(got.fmt, record);
    EXPECT_TRUE(got.data == wav.data);
    size_t align = block_align_of(wav.fmt);
    uint32_t perBlock = c.subformat == SF_FORMAT_DOUBLE ? 1u : uint32_t(wav.fmt[18] | wav.fmt[19] << 8);
    uint32_t frames = uint32_t(wav.data.size() / align) * perBlock;
    EXPECT_EQ(got.fact, std::vector<BYTE>({BYTE(frames), BYTE(frames >> 8), BYTE(frames >> 16), BYTE(frames >> 24)}));
}

INSTANTIATE_TEST_SUITE_P(Codecs, Decoded, testing::ValuesIn(CODECS), codec_name);
// The ADPCMs, whose blocks have headers.
INSTANTIATE_TEST_SUITE_P(Codecs, Damaged, testing::ValuesIn(CODECS, CODECS + 4), codec_name);

// A PCM that takes 64-bit float is handed the caller's doubles as they are.
TEST_F(WaveOutTest, Float64GoesToAPcmThatTakesItUnchanged)
{
    use_backend("alsa");
    Codec c = {"float64", SF_FORMAT_DOUBLE, 2, 48000, "", 0};
    WavFile wav = encode(dir + "/f64.wav", c);
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    HWAVEOUT hwo = nullptr;
    std::vector<BYTE> record(wav.fmt);
    ASSERT_EQ(api.open(&hwo, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(record.data()),
                       reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    WAVEHDR hdr = {};
    hdr.lpData = reinterpret_cast<LPSTR>(wav.data.data());
    hdr.dwBufferLength = DWORD(wav.data.size() - 3);
    api.prepare(hwo, &hdr, sizeof hdr);
    ASSERT_EQ(api.write(hwo, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    await_signals(1);
    api.unprepare(hwo, &hdr, sizeof hdr);
    ASSERT_EQ(api.close(hwo), MMSYSERR_NOERROR);
    std::vector<BYTE> played = read_all(alsa_output("default"));
    size_t whole = (wav.data.size() - 3) / 16 * 16;
    ASSERT_EQ(played.size(), whole);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), wav.data.begin()));
}

// A PCM that takes no float at all gets 16-bit samples: full scale is 1.0,
// rounded to the nearest step, with what lies beyond clipped and NaN silent.
TEST_F(WaveOutTest, Float64GoesToAnIntegerPcmAsSixteenBits)
{
    use_backend("alsa:qz_integer");
    FormatRecord f = pcm_format(WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 64);
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, f), MMSYSERR_NOERROR);
    const double in[] = {0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -2.0, 0.25 / 32768, 0.75 / 32768, -0.75 / 32768, NAN};
    const int16_t out[] = {0, 16384, -16384, 32767, -32768, 32767, -32768, 0, 1, -1, 0};
    std::vector<double> samples;
    for (int i = 0; i < 400; ++i)
        samples.insert(samples.end(), std::begin(in), std::end(in));
    WAVEHDR hdr = {};
    hdr.lpData = reinterpret_cast<LPSTR>(samples.data());
    hdr.dwBufferLength = DWORD(samples.size() * sizeof(double));
    api.prepare(hwo, &hdr, sizeof hdr);
    ASSERT_EQ(api.write(hwo, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    await_signals(1);
    api.unprepare(hwo, &hdr, sizeof hdr);
    ASSERT_EQ(api.close(hwo), MMSYSERR_NOERROR);
    std::vector<BYTE> played = read_all(alsa_output("qz_integer"));
    ASSERT_EQ(played.size(), samples.size() * sizeof(int16_t));
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t s;
        memcpy(&s, &played[i * sizeof s], sizeof s);
        ASSERT_EQ(s, out[i % std::size(out)]) << "sample " << i << " of " << samples[i];
    }
}

// A sink that takes every write at once (a file, no clock) is held to real
// time between the decoding stage's runs. A reset ends that: what the
// buffer still held, decoded, never reaches the sink, however little was
// played of it.
TEST_F(WaveOutTest, ResetLeavesTheRestOfADecodedBufferUnplayed)
{
    use_backend("alsa");
    Codec c = {"gsm610", SF_FORMAT_GSM610, 1, 8000, "", 0};
    WavFile wav = encode(dir + "/gsm.wav", c);
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    // About half a minute in one buffer: 16-bit samples at 8000 Hz once
    // decoded.
    std::vector<BYTE> stream = looped(wav.data, 34);
    size_t samples = stream.size() / block_align_of(wav.fmt) * 320;
    std::vector<BYTE> record(wav.fmt);
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(api.open(&hwo, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(record.data()),
                       reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    WAVEHDR hdr = {};
    hdr.lpData = reinterpret_cast<LPSTR>(stream.data());
    hdr.dwBufferLength = DWORD(stream.size());
    api.prepare(hwo, &hdr, sizeof hdr);
    ASSERT_EQ(api.write(hwo, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    // Reset once the sink has had its first run.
    for (int waited = 0; read_all(alsa_output("default")).empty() && waited < 5000; waited += 10)
        usleep(10000);
    ASSERT_EQ(api.reset(hwo), MMSYSERR_NOERROR);
    api.unprepare(hwo, &hdr, sizeof hdr);
    ASSERT_EQ(api.close(hwo), MMSYSERR_NOERROR);
    size_t decoded = samples * sizeof(int16_t);
    size_t played = read_all(alsa_output("default")).size();
    EXPECT_LT(played, decoded / 2) << "of " << decoded << " bytes decoded";
}
