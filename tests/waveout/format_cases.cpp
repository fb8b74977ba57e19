/*
 * Builds two parameter lists for the format tests: records the library must open, and records it
 * must refuse with a bad-format result. Most refused entries start from a valid stereo record,
 * plain or extensible, and change a single field through `with`, so each case fails for one reason
 * only.
 */
#include "format_cases.h"

std::vector<NamedFormat> accepted_formats()
{
    return {
        {"pcm8_mono_8k", pcm_format(WAVE_FORMAT_PCM, 1, 8000, 8)},
        {"pcm16_stereo_44k", pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16)},
        {"pcm24_stereo_96k", pcm_format(WAVE_FORMAT_PCM, 2, 96000, 24)},
        {"pcm32_8ch_192k", pcm_format(WAVE_FORMAT_PCM, 8, 192000, 32)},
        {"float32_stereo_48k", pcm_format(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32)},
        {"ext_pcm16_stereo", extensible_format(false, 2, 44100, 16, 16, 0x3)},
        {"ext_pcm24in32_6ch", extensible_format(false, 6, 48000, 32, 24, 0x3F)},
        {"ext_pcm20in24_mono", extensible_format(false, 1, 22050, 24, 20, 0x4)},
        {"ext_float_quad", extensible_format(true, 4, 48000, 32, 32, 0x33)},
        {"alaw_mono_8k", pcm_format(WAVE_FORMAT_ALAW, 1, 8000, 8)},
        {"mulaw_stereo_44k", pcm_format(WAVE_FORMAT_MULAW, 2, 44100, 8)},
    };
}

// Takes the record by value, so the shared base records stay untouched; captureless lambdas
// convert to the plain function pointer it expects.
static FormatRecord with(FormatRecord f, void (*change)(FormatRecord&))
{
    change(f);
    return f;
}

std::vector<NamedFormat> rejected_formats()
{
    const FormatRecord CD = pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16);
    // ext_too_short cuts cbSize from the 22 that extensible_format sets to 21; block_align_off
    // sets 3 where 2 channels of 16 bits give 4; byte_rate_off moves 176400 to 176404.
    const FormatRecord EXT = extensible_format(false, 2, 44100, 16, 16, 0x3);
    // Byte offsets follow extensible_format's layout: ext[0..1] valid bits, ext[2..5] channel
    // mask, ext[6..7] the start of the subformat, ext[8..21] its fixed tail. So ext[21] flips the
    // last tail byte, and ext[0] = 17 claims 17 valid bits in a 16-bit container.
    return {
        {"adpcm_tag", with(CD, [](FormatRecord& f) { f.wfx.wFormatTag = 2; })},
        {"pcm12", pcm_format(WAVE_FORMAT_PCM, 2, 44100, 12)},
        {"pcm64", pcm_format(WAVE_FORMAT_PCM, 1, 44100, 64)},
        {"float16", pcm_format(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 16)},
        {"no_channels", pcm_format(WAVE_FORMAT_PCM, 0, 44100, 16)},
        {"nine_channels", pcm_format(WAVE_FORMAT_PCM, 9, 44100, 16)},
        {"rate_too_low", pcm_format(WAVE_FORMAT_PCM, 2, 7999, 16)},
        {"rate_too_high", pcm_format(WAVE_FORMAT_PCM, 2, 192001, 16)},
        {"block_align_off", with(CD, [](FormatRecord& f) { f.wfx.nBlockAlign = 3; })},
        {"byte_rate_off", with(CD, [](FormatRecord& f) { f.wfx.nAvgBytesPerSec += 4; })},
        {"ext_too_short", with(EXT, [](FormatRecord& f) { f.wfx.cbSize = 21; })},
        {"ext_unknown_guid", with(EXT, [](FormatRecord& f) { f.ext[6] = 2; })},
        {"ext_guid_tail", with(EXT, [](FormatRecord& f) { f.ext[21] ^= 1; })},
        {"ext_valid_past_container", with(EXT, [](FormatRecord& f) { f.ext[0] = 17; })},
        {"ext_float16", extensible_format(true, 2, 44100, 16, 16, 0x3)},
        {"alaw16", pcm_format(WAVE_FORMAT_ALAW, 1, 8000, 16)},
        {"mulaw_block_align_off", with(pcm_format(WAVE_FORMAT_MULAW, 2, 8000, 8), [](FormatRecord& f) { f.wfx.nBlockAlign = 1; })},
        {"ext_alaw", with(extensible_format(false, 1, 8000, 8, 8, 0x4), [](FormatRecord& f) { f.ext[6] = 6; })},
    };
}

