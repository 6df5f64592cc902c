/*
 * Exercises the hiding of a file in the low bits of 24-bit pictures: how bytes are laid over pixel
 * channels, the encrypted header that records name and payload length, and the search that finds
 * both again from a password-derived StegoKey. Known-answer tests cross-check against pictures
 * made by an independent Python implementation, make_stego.py, and ask that script to read ours.
 * Picture loading is checked for sizes read from headers before decoding, a memory limit taken
 * from the settings, and silence of the picture library on standard error. Embedding and
 * extraction are checked to refuse bad names and full pictures, to leave nothing behind on failure
 * or cancel, and never to write over their inputs.
 */
#include "cipher/KeyDerivation.h"
#include "stego/HiddenFile.h"
#include "stego/Image24.h"
#include "platform/Settings.h"
#include "TestSupport.h"

#include <FreeImage.h>
#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace lockwarden {
namespace {

namespace fs = std::filesystem;
using test::FromHex;
using test::ReadVectors;
using test::Sha256Hex;
using test::TempDir;

// Folder holding stego.txt, the stego pictures and make_stego.py, given by the
// LOCKWARDEN_VECTOR_DIR macro.
const fs::path kVectors = LOCKWARDEN_VECTOR_DIR;
// The memory limit of a program with no settings of its own.
constexpr std::uint64_t kImageLimit = kDefaultImageLimitMiB << 20;

// Hex from Sha256Hex and ToHex is lowered before it is compared with the lower-case hex in
// stego.txt and in the script's output.
std::string Lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The recovered content as a std::string, so it can be compared with the text that was hidden.
std::string ContentOf(const HiddenFile& found) {
    return {reinterpret_cast<const char*>(found.content.data()), found.content.size()};
}

// Copies text into the SecByteBlock that HideInPixels and HiddenFile::content take.
CryptoPP::SecByteBlock Bytes(const std::string& text) {
    return CryptoPP::SecByteBlock(reinterpret_cast<const CryptoPP::byte*>(text.data()),
                                  text.size());
}

// A picture whose every channel differs from its neighbours, so any change shows.
Image24 PatternImage(unsigned width, unsigned height) {
    Image24 image = Image24::Create(width, height);
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned column = 0; column < width; ++column) {
            std::uint8_t* p = image.Pixel(column, row);
            for (int c = 0; c < 3; ++c) {
                // Pixel (0,0) gets 0, 85, 170 and pixel (1,0) gets 7, 92, 177; the values wrap at
                // 256.
                p[c] = static_cast<std::uint8_t>((row * 31 + column * 7 + c * 85) % 256);
            }
        }
    }
    return image;
}

// The decrypted header text of data hidden from column 0 of `row`.
std::string HeaderTextAt(const Image24& image, unsigned row, StegoMode mode,
                         const StegoKey& key) {
    // The header is read from the carrier with the key's scatter seed, then decrypted with AES-CBC
    // under the key and IV; the filter strips the block padding, so the text that comes back is
    // measured against kStegoHeaderText rather than kStegoHeaderLength.
    const std::string cipher = ReadHiddenBytes(image, 0, row, kStegoHeaderLength, mode,
                                               key.scatterSeed);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryption(key.key, key.key.size(), key.iv);
    std::string text;
    CryptoPP::StringSource(cipher, true,
                           new CryptoPP::StreamTransformationFilter(decryption,
                                                                    new CryptoPP::StringSink(text)));
    return text;
}

// One line of stego.txt: picture file, password and stored name, content size, SHA-256 of the
// content, mode and start row.
struct StegoVector {
    std::string image, password, name;
    std::size_t size = 0;
    std::string sha256;
    StegoMode mode;
    unsigned row = 0;
};

// Turns each line of stego.txt into a StegoVector: the password and name come hex-encoded and are
// decoded, column 6 reads "on" for scattering, and a malformed number makes std::stoul or
// std::stoi throw.
std::vector<StegoVector> StegoVectors() {
    std::vector<StegoVector> out;
    for (const auto& r : ReadVectors("stego.txt")) {
        out.push_back({r[0], FromHex(r[1]), FromHex(r[2]), std::stoul(r[3]), r[4],
                       {std::stoi(r[5]), r[6] == "on"}, static_cast<unsigned>(std::stoul(r[7]))});
    }
    return out;
}

// Without scattering a byte's 8 bits go in chunks of `bits` over red, green, blue of successive
// pixels: 1 bit makes 8 chunks over 3 pixels, 2 bits 4 chunks over 2, 4 bits 2 chunks in 1.
// Scattering puts one chunk per pixel, so 8, 4 and 2. Capacity counts whole bytes: 100 x 7 = 700
// pixels hold 233 bytes at 3 pixels each.
TEST(StegoLayout, PixelsPerByteCapacityAndLimits) {
    struct Case {
        StegoMode mode;
        unsigned pixels;
    };
    for (const auto& c : {Case{{1, false}, 3}, Case{{2, false}, 2}, Case{{4, false}, 1},
                          Case{{1, true}, 8}, Case{{2, true}, 4}, Case{{4, true}, 2}}) {
        EXPECT_EQ(PixelsPerByte(c.mode), c.pixels);
        EXPECT_EQ(ImageCapacity(100, 7, c.mode), 700u / c.pixels);
    }
    // The payload length grows in 16-byte steps: 1 and 15 bytes both give 32, 16 gives 48.
    EXPECT_EQ(PayloadLength(1), 32u);
    EXPECT_EQ(PayloadLength(15), 32u);
    EXPECT_EQ(PayloadLength(16), 48u);
    // The largest file still fits the seven-digit size field, one byte more does not.
    EXPECT_LE(PayloadLength(LargestHiddenFile()), kPayloadMaximum);
    EXPECT_GT(PayloadLength(LargestHiddenFile() + 1), kPayloadMaximum);
    // size + 162 equal to the capacity does not fit.
    EXPECT_FALSE(FileFits(838, 1000));
    // 837 + 162 = 999 stays below 1000 and fits: the check is strict.
    EXPECT_TRUE(FileFits(837, 1000));
    // 100 bytes, 1 bit: (100 + 162) * 3 / 40 = 19 rows of a 40 x 30 picture.
    EXPECT_EQ(HighestStartRow(40, 30, 100, {1, false}), 30 - 19 - 1);
    // Ten rows cannot hold the 19 the file needs, so no start row exists and the result is
    // negative.
    EXPECT_LT(HighestStartRow(40, 10, 100, {1, false}), 0);
}

// The seed multiplies the first three digest bytes, each plus one so that a zero byte cannot zero
// it: 187 x 121 x 23 = 520421.
TEST(StegoLayout, ScatterSeedFromPasswordDigest) {
    // SHA-256("abc") starts ba 78 16.
    EXPECT_EQ(SeedScatterFromPassword("abc"), (0xbau + 1) * (0x78u + 1) * (0x16u + 1));
}

// Reading follows the slot order: red, green, blue of successive pixels, least significant
// chunk first, the rest of a byte's last pixel skipped.
TEST(StegoLayout, ReadsChunksInSlotOrder) {
    // Traced for 0xB5, least significant chunk first: 1 bit gives 1,0,1 then 0,1,1 then 0,1; 2
    // bits give 01, 01, 11, 10, that is 1, 1, 3 then 2; 4 bits give 5 then 11.
    struct Case {
        StegoMode mode;
        std::vector<std::array<int, 3>> pixels;  // low bits of R, G, B
    };
    // 0xB5 = 1011 0101
    const std::vector<Case> cases = {
        {{1, false}, {{1, 0, 1}, {0, 1, 1}, {0, 1, 1}}},  // last blue ignored
        {{2, false}, {{1, 1, 3}, {2, 3, 3}}},              // second pixel: only red
        {{4, false}, {{5, 11, 15}}},                       // blue never read
    };
    for (const auto& c : cases) {
        Image24 image = Image24::Create(4, 2);
        for (std::size_t i = 0; i < c.pixels.size(); ++i) {
            std::uint8_t* p = image.Pixel(static_cast<unsigned>(i), 1);
            // The high bits are set to 0xA0 so the reader has to mask each channel down to its low
            // `bits`.
            p[Image24::kRed] = static_cast<std::uint8_t>(0xA0 | c.pixels[i][0]);
            p[Image24::kGreen] = static_cast<std::uint8_t>(0xA0 | c.pixels[i][1]);
            p[Image24::kBlue] = static_cast<std::uint8_t>(0xA0 | c.pixels[i][2]);
        }
        // One byte from column 0 of row 1; row 0 stays zero and is not read.
        const std::string read = ReadHiddenBytes(image, 0, 1, 1, c.mode, 0);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(static_cast<unsigned char>(read[0]), 0xB5) << c.mode.bits;
    }
    // Rows run out: fewer bytes than asked.
    Image24 small = Image24::Create(4, 2);
    // A 4 x 2 picture has 8 pixels: two bytes take 6 of them at 1 bit, and a third would need 3
    // where only 2 remain.
    EXPECT_EQ(ReadHiddenBytes(small, 0, 0, 10, {1, false}, 0).size(), 2u);
}

// The writer changes only the slots a byte takes: with 1 bit, the third pixel of each byte
// keeps its blue; with 4 bits blue is never touched; scattered pixels change one channel at
// most; pixels outside the run stay as they were; the diff total is what changed.
TEST(StegoLayout, WriterTouchesOnlyItsSlots) {
    const StegoKey key = DeriveStegoKey("layout password");
    const std::string data = test::PatternBytes(300);
    for (const StegoMode mode : {StegoMode{1, false}, StegoMode{2, false}, StegoMode{4, false},
                                 StegoMode{1, true}, StegoMode{2, true}, StegoMode{4, true}}) {
        SCOPED_TRACE(std::to_string(mode.bits) + (mode.scattering ? " scattered" : ""));
        const Image24 before = PatternImage(50, 60);
        // Each mode starts from a fresh copy of the same picture, so before and after differ only
        // by this one write.
        Image24 after = before.Clone();
        const unsigned startRow = 2;
        const std::uint64_t diff =
            WriteHiddenBytes(after, 0, startRow, data, mode, key.scatterSeed);
        // At 1 bit, 300 bytes take 900 pixels, 18 rows of 50 from row 2; at 4 bits scattered they
        // take 600.
        const std::uint64_t runPixels = data.size() * PixelsPerByte(mode);
        // The writer may change only these low bits: 1, 3 or 15.
        const int mask = (1 << mode.bits) - 1;
        std::uint64_t measured = 0;
        for (unsigned row = 0; row < 60; ++row) {
            for (unsigned column = 0; column < 50; ++column) {
                const std::uint8_t* a = before.Pixel(column, row);
                const std::uint8_t* b = after.Pixel(column, row);
                // Position in the run, counted from column 0 of the start row; rows above it are
                // excluded by the row >= startRow test.
                const std::int64_t index = std::int64_t{row - startRow} * 50 + column;
                const bool inRun = row >= startRow && index < static_cast<std::int64_t>(runPixels);
                int changedChannels = 0;
                for (const int c : {Image24::kRed, Image24::kGreen, Image24::kBlue}) {
                    // The sum of absolute channel changes over the whole picture must equal what
                    // WriteHiddenBytes returns.
                    measured += static_cast<std::uint64_t>(std::abs(a[c] - b[c]));
                    if ((a[c] & ~mask) != (b[c] & ~mask)) ADD_FAILURE() << "high bits changed";
                    if (a[c] != b[c]) ++changedChannels;
                }
                if (!inRun) {
                    EXPECT_EQ(changedChannels, 0) << column << "," << row;
                    continue;
                }
                if (mode.scattering) {
                    // Scattering gives a pixel one chunk, so at most one of its channels may
                    // differ.
                    EXPECT_LE(changedChannels, 1);
                }
                // At 4 bits red and green take a byte's two chunks and blue is left alone.
                if (!mode.scattering && mode.bits == 4) {
                    EXPECT_EQ(a[Image24::kBlue], b[Image24::kBlue]);
                }
                // At 1 bit a byte's 8 chunks fill red, green, blue, red, green, blue, red, green,
                // so the third pixel's blue is never written.
                if (!mode.scattering && mode.bits == 1 && index % 3 == 2) {
                    EXPECT_EQ(a[Image24::kBlue], b[Image24::kBlue]);
                }
            }
        }
        EXPECT_EQ(diff, measured);
        // Reading back with the same mode and seed gives the data, so the scatter order is the
        // same in both directions.
        EXPECT_EQ(ReadHiddenBytes(after, 0, startRow, data.size(), mode, key.scatterSeed), data);
    }
}

// The decrypted header holds the name length in two digits at offset 16, the payload length in
// seven digits at 18 and the name from 25, padded to 80 characters: "one.bin" is 7 long and 1 byte
// gives a payload of 32, a 64-character name with 16 bytes gives 48.
TEST(StegoFormat, HeaderRecordsPayloadLengthAndName) {
    const StegoKey key = DeriveStegoKey("header password");
    const std::string name64 = std::string(60, 'n') + ".txt";
    struct Case {
        std::string name;
        std::string content;
        std::string lengthField;
        std::string sizeField;
    };
    for (const auto& c : {Case{"one.bin", "x", "07", "0000032"},
                          Case{name64, std::string(16, 'y'), "64", "0000048"}}) {
        Image24 image = PatternImage(64, 40);
        const StegoMode mode{2, false};
        // Hidden from row 5 with 2 bits and no scattering, so the header starts at column 0 of row
        // 5.
        HideInPixels(image, c.name, Bytes(c.content), key, mode, 5);
        const std::string text = HeaderTextAt(image, 5, mode, key);
        ASSERT_EQ(text.size(), kStegoHeaderText);
        EXPECT_EQ(text.substr(16, 2), c.lengthField);
        EXPECT_EQ(text.substr(18, 7), c.sizeField);
        EXPECT_EQ(text.substr(25, c.name.size()), c.name);
        // Whatever follows the name is random letters and digits, 16 of them for 64 characters.
        const std::string tail = text.substr(25 + c.name.size());
        EXPECT_EQ(tail.size(), 80 - c.name.size());
        for (const char ch : tail) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));

        // Searching with nothing but the key finds the name, the content, start row 5 and the mode
        // again.
        const auto found = SearchHiddenFile(image, key);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, c.name);
        EXPECT_EQ(ContentOf(*found), c.content);
        EXPECT_EQ(found->startRow, 5u);
        EXPECT_EQ(found->mode, mode);
        // The payload starts 112 * 2 = 224 pixels after column 0 of the header's row.
        const std::string payload = ReadHiddenBytes(image, 224 % 64, 5 + 224 / 64,
                                                    std::stoul(c.sizeField), mode, 0);
        EXPECT_EQ(payload.size(), std::stoul(c.sizeField));
    }
}

// Each refusal comes from HideInPixels: an empty file, a name over 64 characters, one holding a
// slash, "..", or a line break, and a run that does not fit below its start row.
TEST(StegoFormat, RefusesWhatCannotBeHidden) {
    const StegoKey key = DeriveStegoKey("refusals");
    using Kind = StegoError::Kind;
    struct Case {
        std::string name;
        std::size_t size;
        unsigned width, height, row;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"empty", 0, 64, 64, 0, Kind::FileEmpty},
        {std::string(65, 'n'), 10, 64, 64, 0, Kind::NameRefused},
        {"a/b", 10, 64, 64, 0, Kind::NameRefused},
        {"..", 10, 64, 64, 0, Kind::NameRefused},
        {"line\nbreak", 10, 64, 64, 0, Kind::NameRefused},
        // 112 + 48 bytes at 3 pixels each need 480 pixels: 8 rows of 64 are too few from row 1.
        {"fits.txt", 20, 64, 8, 1, Kind::DoesNotFit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image24 image = PatternImage(c.width, c.height);
        const Image24 original = image.Clone();
        try {
            HideInPixels(image, c.name, Bytes(std::string(c.size, 'z')), key, {1, false}, c.row);
            ADD_FAILURE() << "accepted";
        } catch (const StegoError& e) {
            EXPECT_EQ(e.GetKind(), c.kind);
        }
        // At 4 bits one byte is read per pixel, so 100 bytes cover the low bits of the first 100
        // pixels, where any write from row 0 or row 1 of a 64-wide picture would begin.
        EXPECT_EQ(ReadHiddenBytes(image, 0, 0, 100, {4, false}, 0),
                  ReadHiddenBytes(original, 0, 0, 100, {4, false}, 0));
    }
    // The same file fits from row 0.
    Image24 image = PatternImage(64, 8);
    // 8 rows of 64 are 512 pixels, enough for the 480; from row 1 only 448 remain.
    EXPECT_NO_THROW(HideInPixels(image, "fits.txt", Bytes(std::string(20, 'z')), key,
                                 {1, false}, 0));
}

// Pictures written by an independent implementation of the layout give up their files.
TEST(StegoKnownAnswers, FindsFilesHiddenByIndependentImplementation) {
    const auto vectors = StegoVectors();
    // At least seven lines must have been read, so an empty or unread vector file cannot pass.
    ASSERT_GE(vectors.size(), 7u);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.image);
        // Each picture is loaded under the same limit a program with no settings uses.
        const Image24 image = LoadStegoImage(kVectors / "stego" / v.image, kImageLimit);
        const auto found = SearchHiddenFile(image, DeriveStegoKey(v.password));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, v.name);
        EXPECT_EQ(found->content.size(), v.size);
        EXPECT_EQ(Lower(Sha256Hex(ContentOf(*found))), v.sha256);
        EXPECT_EQ(found->mode, v.mode);
        EXPECT_EQ(found->startRow, v.row);
    }
}

TEST(StegoKnownAnswers, NothingFoundWritesNothing) {
    TempDir dir;
    // The pictures are copied into an empty folder so that any file the search wrote would show
    // among its entries.
    fs::copy_file(kVectors / "stego" / "plain.png", dir / "plain.png");
    fs::copy_file(kVectors / "stego" / "bits1.png", dir / "bits1.png");
    for (const auto& [image, password] :
         {std::pair{"plain.png", "hidden one"}, std::pair{"bits1.png", "wrong password"}}) {
        EXPECT_FALSE(SearchHiddenFile(LoadStegoImage(dir / image, kImageLimit), DeriveStegoKey(password)));
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"bits1.png", "plain.png"}));
}

TEST(StegoExtract, HostileNameWritesNothingOutsideTheFolder) {
    TempDir dir;
    fs::create_directories(dir / "inner");
    // The search itself returns the stored name as it is; only the name check and the write refuse
    // it.
    const auto found = SearchHiddenFile(LoadStegoImage(kVectors / "stego" / "hostile_name.png", kImageLimit),
                                        DeriveStegoKey("hostile name"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "../escape.txt");
    EXPECT_FALSE(IsPlainHiddenName(found->name));
    try {
        // The refusal comes before anything is created: the folder above and inner stay as they
        // were.
        WriteExtractedFile(*found, dir / "inner");
        ADD_FAILURE() << "written";
    } catch (const StegoError& e) {
        EXPECT_EQ(e.GetKind(), StegoError::Kind::NameRefused);
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"inner"});
    EXPECT_TRUE(fs::is_empty(dir / "inner"));

    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b",
                                                           std::string("a\0b", 3), "tab\there"}) {
        EXPECT_FALSE(IsPlainHiddenName(bad)) << bad;
    }
    // Accepted: letters beyond ASCII, a leading dot and a backslash.
    for (const std::string good : {"report.pdf", "résumé 2024.pdf", ".hidden", "a\\b"}) {
        EXPECT_TRUE(IsPlainHiddenName(good)) << good;
    }
}

TEST(StegoExtract, WritesWholeFileAndReplaces) {
    TempDir dir;
    HiddenFile hidden;
    hidden.name = "found.txt";
    hidden.content = Bytes("the content");
    test::WriteFile(dir / "found.txt", "older and longer content");
    // The shorter content replaces the longer file whole, with no tail of the old content left.
    EXPECT_EQ(WriteExtractedFile(hidden, dir.path()), dir / "found.txt");
    EXPECT_EQ(test::ReadFile(dir / "found.txt"), "the content");
    // A folder that cannot be written: a failure with its reason, nothing left behind.
    fs::create_directories(dir / "locked");
    // Read and search rights only, so no file can be created in it.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // When access() reports the folder as not writable, the extraction must throw and create
    // nothing in it; otherwise the check is skipped.
    if (::access((dir / "locked").c_str(), W_OK) != 0) {  // root writes anyway
        EXPECT_THROW(WriteExtractedFile(hidden, dir / "locked"), StegoError);
        EXPECT_TRUE(fs::is_empty(dir / "locked"));
    }
    EXPECT_THROW(WriteExtractedFile(hidden, dir / "missing folder"), StegoError);
}

// Carriers of other depths are converted to 24 bits; the result is a 24-bit PNG or BMP
// beside the picture that gives the file back.
TEST(StegoEmbed, HidesInPicturesOfAnyDepthAndFindsAgain) {
    struct Case {
        const char* file;
        int bpp;
        FREE_IMAGE_FORMAT format;
        bool bmp;
    };
    TempDir dir;
    const std::string content = test::PatternBytes(1000);
    test::WriteFile(dir / "secret.bin", content);
    const StegoKey key = DeriveStegoKey("depth password");
    // An 8-bit grey PNG, an 8-bit palette BMP, a 32-bit PNG and a 24-bit TIFF; the last two fields
    // pick the format to save and whether the result is a BMP.
    for (const auto& c : {Case{"grey.png", 8, FIF_PNG, false}, Case{"palette.bmp", 8, FIF_BMP, true},
                          Case{"alpha.png", 32, FIF_PNG, false}, Case{"rgb.tif", 24, FIF_TIFF, true}}) {
        SCOPED_TRACE(c.file);
        FIBITMAP* source = FreeImage_Allocate(120, 90, c.bpp);
        ASSERT_NE(source, nullptr);
        if (c.bpp == 8) {
            RGBQUAD* palette = FreeImage_GetPalette(source);
            const bool grey = std::string(c.file) == "grey.png";
            // The grey palette has equal channels; the other gives each entry distinct red, green
            // and blue.
            for (int i = 0; i < 256; ++i) {
                palette[i].rgbRed = static_cast<BYTE>(i);
                palette[i].rgbGreen = static_cast<BYTE>(grey ? i : 255 - i);
                palette[i].rgbBlue = static_cast<BYTE>(grey ? i : i / 2);
            }
        }
        for (unsigned y = 0; y < 90; ++y) {
            BYTE* line = FreeImage_GetScanLine(source, static_cast<int>(y));
            // A scan line holds 120 x bpp / 8 bytes, 120 at 8 bits and 480 at 32; each gets x * 3
            // + y * 5, wrapping at 256.
            for (unsigned x = 0; x < 120 * static_cast<unsigned>(c.bpp) / 8; ++x) {
                line[x] = static_cast<BYTE>(x * 3 + y * 5);
            }
        }
        // Saving through FreeImage makes a real file of the given depth for EmbedHiddenFile to
        // convert.
        ASSERT_TRUE(FreeImage_Save(c.format, source, (dir / c.file).c_str(), 0));
        FreeImage_Unload(source);

        EmbedRequest request;
        request.image = dir / c.file;
        request.file = dir / "secret.bin";
        // Two bits scattered from row 3, so finding the file again also checks that the start row
        // is recorded.
        request.mode = {2, true};
        request.startRow = 3;
        request.bmp = c.bmp;
        const EmbedResult result = EmbedHiddenFile(request, key);
        // The result goes to the name StegoOutputName gives for the carrier and format, and the
        // loaded result keeps the carrier's width.
        EXPECT_EQ(result.output, StegoOutputName(dir / c.file, c.bmp));
        EXPECT_EQ(result.output.extension(), c.bmp ? ".bmp" : ".png");
        EXPECT_GT(result.pixelsDiff, 0u);

        const Image24 written = LoadStegoImage(result.output, kImageLimit);
        EXPECT_EQ(written.Width(), 120u);
        const auto found = SearchHiddenFile(written, key);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, "secret.bin");
        EXPECT_EQ(ContentOf(*found), content);
        EXPECT_EQ(found->startRow, 3u);
    }
}

// A few bytes can claim 30000 x 30000 pixels; a decoder that believes them allocates gigabytes
// before it finds the data missing. The size is read from the header alone (the library's
// header-only loading, the GIF header walked by hand) and checked against the limit first.
TEST(StegoImages, HeadersThatClaimTooManyPixelsAreRefusedBeforeDecoding) {
    struct Case {
        const char* file;
        PictureSize size;
    };
    const fs::path pictures = kVectors / "stego";
    // The lying files claim 30000 x 30000 and 65535 x 65535 pixels; honest.gif and plain.png show
    // the sizes are read right for real pictures too.
    for (const auto& c : {Case{"lying_30000.png", {30000, 30000, 24}},
                          Case{"lying_65535.gif", {65535, 65535, 8}},
                          Case{"honest.gif", {7, 5, 8}}, Case{"plain.png", {30, 20, 24}}}) {
        SCOPED_TRACE(c.file);
        // ReadPictureSize reads only the header, so the lying files answer with the sizes they
        // claim.
        const auto size = ReadPictureSize(pictures / c.file);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, c.size.width);
        EXPECT_EQ(size->height, c.size.height);
        EXPECT_EQ(size->bitsPerPixel, c.size.bitsPerPixel);
    }
    // A default Settings gives the 600 MiB limit.
    const std::uint64_t limit = ImageMemoryLimit(Settings{});
    try {
        LoadImage24(pictures / "lying_30000.png", limit);
        ADD_FAILURE() << "loaded";
    } catch (const PictureTooLarge& e) {
        // 30000 x 30000 pixels at 3 bytes each are 2,700,000,000 bytes, about 2574.9 MiB, shown as
        // 2575.
        EXPECT_EQ(std::string(e.what()),
                  "the picture is 30000 x 30000 pixels: loading it would take 2575 MiB of memory, "
                  "more than the 600 MiB allowed (ImageLimitMiB in Settings/lockwarden.ini)");
    }
    EXPECT_THROW(LoadImage24(pictures / "lying_65535.gif", limit), PictureTooLarge);
    try {
        // LoadStegoImage turns the size refusal into a StegoError with the generic "Error loading
        // image", keeping the sizes in Reason().
        LoadStegoImage(pictures / "lying_30000.png", kImageLimit);
        ADD_FAILURE() << "loaded";
    } catch (const StegoError& e) {
        EXPECT_EQ(e.GetKind(), StegoError::Kind::ImageUnreadable);
        EXPECT_EQ(std::string(e.what()), "Error loading image");
        EXPECT_NE(e.Reason().find("30000 x 30000"), std::string::npos) << e.Reason();
    }
    // Honest pictures load, a GIF with an extension before its image among them.
    const Image24 gif = LoadImage24(pictures / "honest.gif", limit);
    EXPECT_EQ(gif.Width(), 7u);
    EXPECT_EQ(gif.Height(), 5u);
    // The limit is the setting, and a picture exactly at it still loads.
    const std::uint64_t plain = PictureSize{30, 20, 24}.DecodedBytes();
    EXPECT_EQ(plain, 1800u);
    // A limit equal to the decoded size loads and one byte less does not: a picture passes when
    // its size is at most the limit.
    EXPECT_TRUE(LoadImage24(pictures / "plain.png", plain));
    EXPECT_THROW(LoadImage24(pictures / "plain.png", plain - 1), PictureTooLarge);
}

// A 1 x 1 grey TIFF whose directory also holds `unknownTags` tags no reader knows.
std::string TiffWithUnknownTags(unsigned unknownTags) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const std::uint32_t entries = 9 + unknownTags;
    // The single pixel byte goes right after the directory: 8 header bytes, 2 for the count, 12
    // per entry and 4 for the next offset, so with 300 unknown tags 8 + 2 + 3708 + 4 = 3722.
    const std::uint32_t pixels = 8 + 2 + 12 * entries + 4;
    std::vector<Entry> directory = {{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8},
                                    {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, pixels},
                                    {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 4, 1, 1}};
    for (unsigned i = 0; i < unknownTags; ++i) {
        // The extra tags count up from 60000, each an entry holding one value.
        directory.push_back({static_cast<std::uint16_t>(60000 + i), 3, 1, i});
    }
    std::string tiff = "II";
    // Writes `bytes` bytes of value, least significant first, as the "II" order mark declares.
    const auto put = [&](std::uint64_t value, int bytes) {
        for (int b = 0; b < bytes; ++b) tiff += static_cast<char>((value >> (8 * b)) & 0xFF);
    };
    put(42, 2);
    put(8, 4);
    put(entries, 2);
    for (const Entry& e : directory) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, 4);
    }
    // A zero offset ends the chain of directories.
    put(0, 4);
    // The single grey pixel.
    tiff += '\x80';
    return tiff;
}

// Standard error, as the process writes it, while `run` runs.
template <typename Run>
std::string StandardErrorOf(Run run) {
    // Pending output is flushed first so it is not captured, and again after `run` so all of its
    // output reaches the file before descriptor 2 is restored from the saved copy.
    std::fflush(stderr);
    test::TempDir dir;
    const int saved = ::dup(STDERR_FILENO);
    // Redirecting descriptor 2 itself, rather than a stream, captures whatever code in the process
    // writes there.
    const int file = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return test::ReadFile(dir / "err");
}

// The picture library's messages are never printed: a TIFF with 300 unknown tags loads without
// a word, and a TIFF cut short is refused with one line of the library's at most.
TEST(StegoImages, PictureLibraryMessagesAreKeptToOneLineOfAFailure) {
    test::TempDir dir;
    const std::string tiff = TiffWithUnknownTags(300);
    test::WriteFile(dir / "tags.tif", tiff);
    // The first 130 bytes hold the 10 bytes of header and count and the first ten 12-byte entries,
    // and no pixel.
    test::WriteFile(dir / "cut.tif", tiff.substr(0, 130));
    const std::string printed = StandardErrorOf([&] {
        const Image24 image = LoadImage24(dir / "tags.tif", kImageLimit);
        ASSERT_TRUE(image);
        EXPECT_EQ(image.Width(), 1u);
        try {
            LoadStegoImage(dir / "cut.tif", kImageLimit);
            ADD_FAILURE() << "loaded";
        } catch (const StegoError& e) {
            EXPECT_TRUE(e.Reason().starts_with("not a picture this program can read (")) << e.Reason();
            EXPECT_EQ(e.Reason().find('\n'), std::string::npos) << e.Reason();
            EXPECT_LT(e.Reason().size(), 400u);
        }
    });
    // Nothing reached standard error, not even for the file that failed to load.
    EXPECT_EQ(printed, "");
}

TEST(StegoImages, MemoryLimitIsASettingSizedForA200MegapixelPhoto) {
    // 20000 x 10000 at 3 bytes is 600,000,000, within 600 MiB = 629,145,600; 20000 x 10001 at 4
    // bytes is 800,080,000, past it.
    EXPECT_LE((PictureSize{20000, 10000, 24}.DecodedBytes()), ImageMemoryLimit(Settings{}));
    EXPECT_GT((PictureSize{20000, 10001, 32}.DecodedBytes()), ImageMemoryLimit(Settings{}));
    // Sizes past what 64 bits hold never wrap to a small number.
    EXPECT_EQ((PictureSize{0xFFFFFFFFu, 0xFFFFFFFFu, 128}.DecodedBytes()), UINT64_MAX);
    TempDir dir;
    test::WriteFile(dir / "lockwarden.ini", "ImageLimitMiB=1\n");
    // The setting is in MiB: 1 gives 1 << 20 bytes.
    EXPECT_EQ(ImageMemoryLimit(Settings::Load(dir.path())), 1u << 20);
    test::WriteFile(dir / "lockwarden.ini", "ImageLimitMiB=0\n");  // not a limit: the default
    EXPECT_EQ(ImageMemoryLimit(Settings::Load(dir.path())), 600u << 20);
}

TEST(StegoEmbed, FailuresLeaveNoOutput) {
    TempDir dir;
    const StegoKey key = DeriveStegoKey("failures");
    Image24 carrier = PatternImage(40, 30);
    const std::string png = carrier.Encode(Image24::Format::PNG);
    test::WriteFile(dir / "carrier.png", png);
    test::WriteFile(dir / "small.txt", "small");
    test::WriteFile(dir / "empty.txt", "");
    // 2000 bytes are more than the 40 x 30 carrier takes in the request's default mode.
    test::WriteFile(dir / "large.bin", std::string(2000, 'L'));
    // text.png is not a picture, and the FIFO made next also bears a picture name; both must be
    // reported as unreadable images.
    test::WriteFile(dir / "text.png", "not a picture");
    ::mkfifo((dir / "fifo.png").c_str(), 0600);

    using Kind = StegoError::Kind;
    struct Case {
        std::string image, file;
        Kind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"missing.png", "small.txt", Kind::ImageMissing,
         "File not found.\r\nThe selected image file doesn't exist."},
        {"carrier.png", "missing.txt", Kind::FileMissing,
         "File not found.\r\nThe selected file to hide doesn't exist."},
        {"text.png", "small.txt", Kind::ImageUnreadable, "Error loading image"},
        {"fifo.png", "small.txt", Kind::ImageUnreadable, "Error loading image"},
        {"carrier.png", "empty.txt", Kind::FileEmpty, "Invalid file size"},
        {"carrier.png", "large.bin", Kind::DoesNotFit, "Not enough capacity to hide this file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image + " " + c.file);
        EmbedRequest request;
        request.image = dir / c.image;
        request.file = dir / c.file;
        try {
            EmbedHiddenFile(request, key);
            ADD_FAILURE() << "accepted";
        } catch (const StegoError& e) {
            EXPECT_EQ(e.GetKind(), c.kind);
            EXPECT_EQ(e.what(), c.text);
        }
    }
    // An output folder that does not exist: reported, nothing written.
    EmbedRequest request;
    request.image = dir / "carrier.png";
    request.file = dir / "small.txt";
    request.output = dir / "no such folder" / "out.png";
    try {
        EmbedHiddenFile(request, key);
        ADD_FAILURE() << "accepted";
    } catch (const StegoError& e) {
        EXPECT_EQ(e.GetKind(), Kind::WriteFailed);
        EXPECT_FALSE(e.Reason().empty());
    }
    // Cancelled half way: nothing written.
    request.output.reset();
    request.mode = {4, false};
    test::WriteFile(dir / "small.txt", std::string(100, 's'));
    // The progress callback throws on its first call with done above 0, so the cancel comes after
    // embedding has begun.
    EXPECT_THROW(EmbedHiddenFile(request, key,
                                 [](std::uint64_t done, std::uint64_t) {
                                     if (done != 0) throw OperationCancelled();
                                 }),
                 OperationCancelled);
    // The folder holds only the inputs, and the carrier is byte for byte unchanged after all the
    // failures above.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"carrier.png", "empty.txt", "fifo.png",
                                                       "large.bin", "small.txt", "text.png"}));
    EXPECT_EQ(test::ReadFile(dir / "carrier.png"), png);
}

// The result, or an extracted file, never replaces the picture or the file it came from.
TEST(StegoEmbed, NeverWritesOverItsInputs) {
    TempDir dir;
    const StegoKey key = DeriveStegoKey("inputs");
    const std::string png = PatternImage(40, 30).Encode(Image24::Format::PNG);
    test::WriteFile(dir / "carrier.png", png);
    test::WriteFile(dir / "small.txt", "small");
    // A hard link is another path to the same file, so the check must compare files, not path
    // text.
    fs::create_hard_link(dir / "carrier.png", dir / "carrier again.png");
    for (const char* output : {"carrier.png", "small.txt", "carrier again.png"}) {
        SCOPED_TRACE(output);
        EmbedRequest request;
        request.image = dir / "carrier.png";
        request.file = dir / "small.txt";
        request.output = dir / output;
        try {
            EmbedHiddenFile(request, key);
            ADD_FAILURE() << "written";
        } catch (const StegoError& e) {
            EXPECT_EQ(e.GetKind(), StegoError::Kind::WriteFailed);
            EXPECT_EQ(e.what(), "the output file is the input file: " + (dir / output).string());
        }
    }
    EXPECT_EQ(test::ReadFile(dir / "carrier.png"), png);
    EXPECT_EQ(test::ReadFile(dir / "small.txt"), "small");

    HiddenFile hidden;
    hidden.name = "carrier.png";
    hidden.content = Bytes("hidden under the carrier's own name");
    // The third argument names the carrier, and a hidden file stored under the carrier's name must
    // not replace it.
    EXPECT_THROW(WriteExtractedFile(hidden, dir.path(), dir / "carrier.png"), StegoError);
    EXPECT_EQ(test::ReadFile(dir / "carrier.png"), png);
    EXPECT_EQ(dir.Entries(),
              (std::vector<std::string>{"carrier again.png", "carrier.png", "small.txt"}));
}

TEST(StegoSearch, CancelStopsTheSearch) {
    // A 30 x 200 picture gives the search enough rows to report progress at least three times.
    const Image24 image = PatternImage(30, 200);
    int calls = 0;
    EXPECT_THROW(SearchHiddenFile(image, DeriveStegoKey("cancel me"),
                                  [&](std::uint64_t, std::uint64_t) {
                                      // Throwing on the third progress call must end the search
                                      // with exactly three calls made.
                                      if (++calls == 3) throw OperationCancelled();
                                  }),
                 OperationCancelled);
    EXPECT_EQ(calls, 3);
}

// The marked preview paints exactly the pixels the data takes, red, green, blue in turn, so
// it shows the same picture an embedding followed by marking would.
TEST(StegoPreview, PaintsThePixelsTheDataTakes) {
    const StegoKey key = DeriveStegoKey("preview");
    const std::string content = test::PatternBytes(100);
    for (const StegoMode mode : {StegoMode{1, false}, StegoMode{4, true}}) {
        const Image24 original = PatternImage(50, 60);
        // The same original is painted once and embedded once, so the two can be compared pixel by
        // pixel.
        Image24 painted = original.Clone();
        PaintHiddenArea(painted, content.size(), mode, 4);
        Image24 hidden = original.Clone();
        HideInPixels(hidden, "preview.bin", Bytes(content), key, mode, 4);
        // The marked area is the 112-byte header plus the payload, each byte taking PixelsPerByte
        // pixels counted from column 0 of row 4.
        const std::uint64_t area = (112 + PayloadLength(content.size())) * PixelsPerByte(mode);
        std::uint64_t paintedCount = 0;
        for (unsigned row = 0; row < 60; ++row) {
            for (unsigned column = 0; column < 50; ++column) {
                const std::uint8_t* p = painted.Pixel(column, row);
                const std::uint8_t* o = original.Pixel(column, row);
                const std::uint8_t* h = hidden.Pixel(column, row);
                const std::int64_t index = (std::int64_t{row} - 4) * 50 + column;
                if (index >= 0 && index < static_cast<std::int64_t>(area)) {
                    ++paintedCount;
                    // Painted pixels cycle red, green, blue by their place in the run, full in one
                    // channel and 0 in the others.
                    const int lit = static_cast<int>(index % 3);
                    const int channels[3] = {Image24::kRed, Image24::kGreen, Image24::kBlue};
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_EQ(p[channels[c]], c == lit ? 255 : 0);
                    }
                } else {
                    EXPECT_TRUE(std::equal(p, p + 3, o));
                    // The real embedding changes nothing outside the painted area, so the preview
                    // covers all the data.
                    EXPECT_TRUE(std::equal(h, h + 3, o)) << "data outside the marked area";
                }
            }
        }
        EXPECT_EQ(paintedCount, area);
    }
    // 600 x 400 scaled into a 412 x 458 box is bound by width: 412 x 274.
    const Image24 preview = MarkHiddenArea(PatternImage(600, 400), 1000, {1, false}, 0, 412, 458);
    EXPECT_EQ(preview.Width(), 412u);
    EXPECT_EQ(preview.Height(), 400u * 412 / 600);
    // A tall 100 x 1000 picture is bound by height instead: 45 x 458.
    const ImageSize tall = FitInBox(100, 1000, 412, 458);
    EXPECT_EQ(tall.height, 458u);
    EXPECT_EQ(tall.width, 100u * 458 / 1000);
}

// Our pictures are read by the independent implementation: every mode, a start row above 0.
TEST(StegoKnownAnswers, IndependentImplementationReadsOurPictures) {
    // The script needs Python with PIL and Cryptodome; without them the test is skipped rather
    // than failed.
    if (std::system("/usr/bin/python3 -c 'import PIL, Cryptodome' 2>/dev/null") != 0) {
        GTEST_SKIP() << "python3-pil or python3-pycryptodome missing";
    }
    TempDir dir;
    const std::string password = "ours to read";
    // The script takes the password from a file, here ending in a newline.
    test::WriteFile(dir / "password", password + "\n");
    const StegoKey key = DeriveStegoKey(password);
    const std::string content = test::PatternBytes(57);
    for (const StegoMode mode : {StegoMode{1, false}, StegoMode{2, false}, StegoMode{4, false},
                                 StegoMode{1, true}, StegoMode{2, true}, StegoMode{4, true}}) {
        const std::string tag = std::to_string(mode.bits) + (mode.scattering ? "s" : "");
        SCOPED_TRACE(tag);
        Image24 image = PatternImage(41, 45);
        HideInPixels(image, "ours " + tag + ".dat", Bytes(content), key, mode, 2);
        const std::string encoded = image.Encode(Image24::Format::PNG);
        test::WriteFile(dir / (tag + ".png"), encoded);
        const std::string command = "/usr/bin/python3 '" + (kVectors / "make_stego.py").string() +
                                    "' find '" + (dir / (tag + ".png")).string() + "' '" +
                                    (dir / "password").string() + "'";
        // The script's first line of output is read through a pipe; an empty answer fails the
        // test.
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[512] = {};
        const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
        ::pclose(pipe);
        ASSERT_TRUE(read);
        // The script answers one line in the stego.txt layout: name in hex, size, SHA-256, bits,
        // on or off, start row.
        const std::string expected = Lower(test::ToHex("ours " + tag + ".dat")) + " 57 " +
                                     Lower(Sha256Hex(content)) + " " + std::to_string(mode.bits) +
                                     (mode.scattering ? " on" : " off") + " 2\n";
        EXPECT_EQ(std::string(line), expected);
    }
}

}  // namespace
}  // namespace lockwarden
