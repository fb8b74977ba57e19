/*
 * Tests qz_sniff_format, which names a file's format from its bytes alone. Each case writes a
 * crafted head to a file named as WAVE, sniffs it, and checks the returned flag, the format
 * written back and, when refused, the error text. Two helpers build an Ogg first page and an
 * ID3v2.4 tag, so codec headers can be placed behind them. A second test checks the messages for a
 * missing path, a directory and a device.
 */
#include "decode.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

struct SniffCase {
    const char* what;
    std::string head;
    QzFormat format;  // QZ_FORMAT_UNKNOWN: refused
};

// The first page of an Ogg stream whose one segment holds `packet`.
std::string ogg_page(const std::string& packet)
{
    // The 22 zero bytes bring the page to offset 26, where the segment count goes; a single lacing
    // byte then holds the packet's size, so packets must stay under 256 bytes.
    std::string page = "OggS";
    page += std::string(22, '\0');
    page += static_cast<char>(1);
    page += static_cast<char>(packet.size());
    return page + packet + std::string(30, '\0');
}

// An ID3v2.4 tag of `body` bytes (sizes of seven bits a byte).
std::string id3(size_t body)
{
    // Version byte 4, then zero revision and flags, then four size bytes of 7 bits each, high
    // first: 3000 gives 0, 0, 23, 56 (23 * 128 + 56).
    std::string tag = "ID3\x04";
    tag += '\0';
    tag += '\0';
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += static_cast<char>((body >> shift) & 0x7F);
    return tag + std::string(body, 'x');
}

const std::string MP3_FRAME = std::string("\xFF\xFB\x90\x64", 4) + std::string(100, '\0');

TEST(Sniff, TellsTheFormatsApartByContent)
{
    const SniffCase cases[] = {
        {"WAVE", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(40, '\0'), QZ_FORMAT_WAVE},
        {"Ogg Vorbis", ogg_page("\x01vorbis" + std::string(23, '\0')), QZ_FORMAT_VORBIS},
        {"Opus", ogg_page("OpusHead" + std::string(11, '\0')), QZ_FORMAT_OPUS},
        {"FLAC", "fLaC" + std::string(60, '\0'), QZ_FORMAT_FLAC},
        {"MP3 frame", MP3_FRAME, QZ_FORMAT_MP3},
        {"MP3 after a tag longer than the first read", id3(3000) + MP3_FRAME, QZ_FORMAT_MP3},
        {"FLAC after a tag", id3(40) + "fLaC" + std::string(60, '\0'), QZ_FORMAT_FLAC},
        {"Ogg of another codec", ogg_page("\x80theora" + std::string(30, '\0')), QZ_FORMAT_UNKNOWN},
        {"RIFF of another kind", std::string("RIFF\x24\0\0\0AVI LIST", 16) + std::string(40, '\0'), QZ_FORMAT_UNKNOWN},
        {"MPEG layer II frame", std::string("\xFF\xFD\x90\x64", 4) + std::string(100, '\0'), QZ_FORMAT_UNKNOWN},
        {"a tag before nothing known", id3(40) + "hello", QZ_FORMAT_UNKNOWN},
        {"text", "just some text, not music\n", QZ_FORMAT_UNKNOWN},
        {"empty", "", QZ_FORMAT_UNKNOWN},
    };
    TempFolder dir;
    for (const SniffCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The name says WAVE whatever the content: only the content counts.
        std::string path = dir / "music.wav";
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(c.head.data(), 1, c.head.size(), f);
        fclose(f);
        // Preset to a known format so that a refused file must overwrite it with QZ_FORMAT_UNKNOWN
        // to pass.
        QzFormat format = QZ_FORMAT_WAVE;
        char err[512] = "";
        bool known = qz_sniff_format(path.c_str(), &format, err, sizeof err);
        // On failure the error text is printed alongside.
        EXPECT_EQ(known, c.format != QZ_FORMAT_UNKNOWN) << err;
        EXPECT_EQ(format, c.format);
        if (!known) {
            EXPECT_EQ(std::string(err), path + ": not a format qzmusic plays (WAVE, Ogg Vorbis, Opus, FLAC or MP3)");
        }
    }
}

TEST(Sniff, SaysWhyAFileCantBeRead)
{
    TempFolder dir;
    mkdir((dir / "folder").c_str(), 0755);
    const struct {
        std::string path;
        const char* why;
    } cases[] = {{dir / "missing.ogg", "no such file"}, {dir / "folder", "is a directory"}, {"/dev/null", "not a regular file"}};
    for (const auto& c : cases) {
        // Left unset: only the result and the message are checked here.
        QzFormat format;
        char err[512] = "";
        EXPECT_FALSE(qz_sniff_format(c.path.c_str(), &format, err, sizeof err));
        EXPECT_EQ(std::string(err), c.path + ": " + c.why);
    }
}

}  // namespace
