// Which compressed and 64-bit float records the library takes: a query
// answers as an open on ALSA does, and a record the decoder can't follow
// is refused by both.
#include "codec_cases.h"
#include "fixture.h"

namespace {

class CodecFormat : public WaveOutTest, public testing::WithParamInterface<CodecCase> {};

}  // namespace

TEST_P(CodecFormat, QueryAnswersAsTheOpenOnAlsa)
{
    const CodecCase& c = GetParam();
    use_backend("alsa");
    EXPECT_EQ(api.open(nullptr, WAVE_MAPPER, &c.record.wfx, 0, 0, WAVE_FORMAT_QUERY), c.expected);
    HWAVEOUT hwo = nullptr;
    EXPECT_EQ(api.open(&hwo, WAVE_MAPPER, &c.record.wfx, 0, 0, CALLBACK_NULL), c.expected);
    if (hwo) {
        EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecFormat, testing::ValuesIn(codec_cases()),
                         [](const testing::TestParamInfo<CodecCase>& p) { return std::string(p.param.name); });
