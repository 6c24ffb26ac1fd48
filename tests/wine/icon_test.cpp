// The default window icon read from real icon resources of small probe
// programs, and window icons made from RGBA images.
#include <wincodec.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "context/default_icon.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/icon.hpp"
#include "shell/win_text.hpp"
#include "support/child_process.hpp"

namespace brevix::win32 {
namespace {

using context::RgbaImage;

// Each byte becomes one wide character, so only text in the ASCII range converts faithfully.
std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// A path of the source tree as this process can open it: under Wine the
// tree's Unix path goes through Wine's own conversion.
std::wstring source_path(const std::string& relative) {
    // Two folders up from the test data folder is taken as the root of the source tree.
    const std::string unix_path = std::string(BREVIX_TEST_DATA) + "/../../" + relative;
    using ToDos = WCHAR* (*)(const char*);
    // The converter is looked up at run time because only Wine's kernel32 exports it. On Windows
    // the lookup yields null and the Unix-style path is used unchanged.
    const auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (to_dos == nullptr) return widen(unix_path);
    // A null result, for a path Wine cannot convert, also falls back to the unconverted path.
    WCHAR* dos = to_dos(unix_path.c_str());
    // The converted name is copied into the result before its heap block is freed on the next
    // line.
    std::wstring result = dos != nullptr ? dos : widen(unix_path);
    ::HeapFree(::GetProcessHeap(), 0, dos);
    return result;
}

// Runs a probe program and returns its standard output; fails the test
// unless it exits with 0.
std::string run_probe(const std::wstring& program) {
    // The program path is quoted so that spaces in the test folder survive the command line. The
    // run is allowed up to 120 seconds and gets no console window.
    const test_support::FinishedRun run =
        test_support::run_to_end(L"\"" + test_support::test_program_folder() + program + L"\"",
                                 std::chrono::seconds(120), {}, CREATE_NO_WINDOW);
    // EXPECT rather than ASSERT, so the output is still returned and compared after a failed exit.
    // The message names the program.
    EXPECT_EQ(run.exit_code, 0U) << shell::narrow(program);
    return run.out;
}

// Expects "width height hex", where each pair of hex digits is one byte in R, G, B, A order;
// "none" means no icon. For example, "1 1 ff000080" gives a 1x1 image with bytes ff, 00, 00, 80.
std::optional<RgbaImage> parse_probe(const std::string& output) {
    if (output == "none") return std::nullopt;
    std::istringstream in(output);
    RgbaImage image;
    std::string hex;
    in >> image.width >> image.height >> hex;
    // i + 1 < size stops before a trailing odd digit, so only whole byte pairs are read.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        image.rgba.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return image;
}

// A deleter that calls Release, so ComPtr drops the COM reference instead of deleting the object.
template <typename T>
struct ComRelease {
    void operator()(T* p) const { p->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// The artwork's own pixels, straight alpha, through the system's PNG codec.
RgbaImage decode_png(const std::wstring& path) {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // On a failure the image goes back empty, with zero size, and the pixel comparison then fails
    // on the size.
    RgbaImage image;
    IWICImagingFactory* factory_raw = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&factory_raw)))) {
        ADD_FAILURE() << "no imaging factory";
        return image;
    }
    const ComPtr<IWICImagingFactory> factory(factory_raw);
    IWICBitmapDecoder* decoder_raw = nullptr;
    if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, &decoder_raw))) {
        ADD_FAILURE() << "cannot open the artwork";
        return image;
    }
    const ComPtr<IWICBitmapDecoder> decoder(decoder_raw);
    IWICBitmapFrameDecode* frame_raw = nullptr;
    IWICFormatConverter* converter_raw = nullptr;
    EXPECT_TRUE(SUCCEEDED(decoder->GetFrame(0, &frame_raw)));
    const ComPtr<IWICBitmapFrameDecode> frame(frame_raw);
    EXPECT_TRUE(SUCCEEDED(factory->CreateFormatConverter(&converter_raw)));
    const ComPtr<IWICFormatConverter> converter(converter_raw);
    // The converter yields non-premultiplied 32-bit RGBA in R, G, B, A byte order, the same layout
    // as RgbaImage, so the bytes compare directly.
    EXPECT_TRUE(
        SUCCEEDED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                                        nullptr, 0.0, WICBitmapPaletteTypeCustom)));
    UINT width = 0;
    UINT height = 0;
    EXPECT_TRUE(SUCCEEDED(converter->GetSize(&width, &height)));
    image.width = width;
    image.height = height;
    // The size is computed in size_t: 4 bytes per pixel, rows packed with no padding.
    image.rgba.resize(std::size_t{width} * height * 4);
    // The stride of width * 4 matches the packed buffer. The buffer size tells the codec how much
    // it may write.
    EXPECT_TRUE(SUCCEEDED(
        converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()), image.rgba.data())));
    return image;
}

// The side picks the file, so side 48 reads config/icons/48x48.png.
RgbaImage artwork(std::uint32_t side) {
    const std::string name = std::to_string(side) + "x" + std::to_string(side) + ".png";
    return decode_png(source_path("config/icons/" + name));
}

// Compares pixel by pixel and names the first difference.
void expect_same_pixels(const RgbaImage& actual, const RgbaImage& expected) {
    // These are ASSERTs, so the loop below never indexes past the shorter buffer.
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.rgba.size(), expected.rgba.size());
    for (std::size_t i = 0; i < actual.rgba.size(); ++i) {
        if (actual.rgba[i] != expected.rgba[i]) {
            // The byte index is turned into a coordinate. In a 16-wide image, byte 142 is pixel
            // 35, which is (3, 2), channel 2. FAIL returns at the first difference only.
            const std::size_t pixel = i / 4;
            FAIL() << "pixel (" << pixel % actual.width << ", " << pixel / actual.width << ") channel "
                   << i % 4 << ": " << int{actual.rgba[i]} << " instead of " << int{expected.rgba[i]};
        }
    }
}

// The colour pixels of masked.ico (see tests/wine/programs/make-test-icons).
RgbaImage masked_icon_pixels() {
    // The image is 32x32 with its byte vector filled row by row below.
    RgbaImage image{{}, 32, 32};
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            // This gives a checkerboard of 8x8 tiles. At x=8, y=0 the sum is 1+0, which is odd, so
            // the pixel is transparent. At x=8, y=8 the sum is 2, so the pixel is opaque.
            const bool transparent = (x / 8 + y / 8) % 2 == 1;
            if (transparent) {
                image.rgba.insert(image.rgba.end(), {0, 0, 0, 0});
            } else {
                // Opaque pixels have red 8x and green 8y, at most 248 for x, y < 32, blue 0x80 and
                // full alpha.
                image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(8 * x),
                                                     static_cast<std::uint8_t>(8 * y), 0x80, 0xff});
            }
        }
    }
    return image;
}

// The probe prints its default window icon. Its size must equal the system's large-icon metrics,
// and it must match the artwork of that size pixel for pixel.
TEST(DefaultWindowIcon, IsTheProgramsIconAtTheSystemsLargeIconSize) {
    const std::optional<RgbaImage> icon = parse_probe(run_probe(L"icon_probe.exe"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXICON)));
    EXPECT_EQ(icon->height, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CYICON)));
    // Only sizes with a matching PNG in config/icons can pass this comparison.
    expect_same_pixels(*icon, artwork(icon->width));
}

// The masked icon has no alpha in its colour image, so transparency must come from the AND mask
// alone.
TEST(DefaultWindowIcon, TakesTransparencyFromTheMaskWhenTheImageHasNoAlpha) {
    const std::optional<RgbaImage> icon = parse_probe(run_probe(L"icon_probe_masked.exe"));
    ASSERT_TRUE(icon);
    // On a system whose large icon is not 32 pixels wide this stops the test, since any other size
    // would be scaled.
    ASSERT_EQ(::GetSystemMetrics(SM_CXICON), 32) << "the masked icon holds only a 32x32 image";
    expect_same_pixels(*icon, masked_icon_pixels());
}

// Both a program without an icon and one with a monochrome icon make the probe print exactly
// "none".
TEST(DefaultWindowIcon, IsAbsentWithoutAnIconOrWithAMonochromeOne) {
    for (const wchar_t* program : {L"icon_probe_none.exe", L"icon_probe_monochrome.exe"}) {
        SCOPED_TRACE(std::string(program, program + std::wcslen(program)));
        EXPECT_EQ(run_probe(program), "none");
    }
}

class IconResource : public ::testing::Test {
protected:
    // The module is loaded only for its resources, as a data file and image resource. UniqueModule
    // owns the handle.
    static UniqueModule load(const wchar_t* program) {
        return UniqueModule(::LoadLibraryExW((test_support::test_program_folder() + program).c_str(), nullptr,
                                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    }
};

TEST_F(IconResource, EverySizeOfTheGroupReadsBackAsItsArtwork) {
    const UniqueModule module = load(L"icon_probe.exe");
    ASSERT_TRUE(module);
    // Each listed size is read from group 32512 and must match its own artwork exactly.
    for (std::uint32_t side : {16, 24, 32, 48, 64, 256}) {
        SCOPED_TRACE(side);
        IconResult<RgbaImage> icon = load_icon_image(module.get(), 32512, side, side);
        ASSERT_TRUE(icon.ok()) << icon.error();
        expect_same_pixels(icon.value(), artwork(side));
    }
}

// brevix.exe itself, one folder up from the tests, carries the same group.
TEST_F(IconResource, TheProgramCarriesTheIconGroup) {
    // The path is relative to the test program folder.
    const UniqueModule module = load(L"..\\brevix.exe");
    ASSERT_TRUE(module);
    IconResult<RgbaImage> icon = load_icon_image(module.get(), 32512, 32, 32);
    ASSERT_TRUE(icon.ok()) << icon.error();
    expect_same_pixels(icon.value(), artwork(32));
}

// Between the group's sizes the system scales the best-fitting image.
TEST_F(IconResource, AnOtherSizeIsScaledToExactlyThatSize) {
    const UniqueModule module = load(L"icon_probe.exe");
    ASSERT_TRUE(module);
    // The 40x28 case checks that width and height are honoured separately for a non-square
    // request.
    for (const auto& [width, height] : {std::pair{20u, 20u}, std::pair{40u, 28u}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        IconResult<RgbaImage> icon = load_icon_image(module.get(), 32512, width, height);
        ASSERT_TRUE(icon.ok()) << icon.error();
        EXPECT_EQ(icon.value().width, width);
        EXPECT_EQ(icon.value().height, height);
        EXPECT_EQ(icon.value().rgba.size(), std::size_t{width} * height * 4);
    }
}

// Besides failing, the error must carry this exact text.
TEST_F(IconResource, AMonochromeIconIsRefusedWithItsReason) {
    const UniqueModule module = load(L"icon_probe_monochrome.exe");
    ASSERT_TRUE(module);
    IconResult<RgbaImage> icon = load_icon_image(module.get(), 32512, 32, 32);
    ASSERT_FALSE(icon.ok());
    EXPECT_EQ(icon.error(), "monochrome icons are not supported");
}

// The load itself succeeds here; only the icon group lookup must fail.
TEST_F(IconResource, AMissingGroupIsAFailure) {
    const UniqueModule module = load(L"icon_probe_none.exe");
    ASSERT_TRUE(module);
    EXPECT_FALSE(load_icon_image(module.get(), 32512, 32, 32).ok());
}

// An icon made in place from a colour bitmap and a mask of our choosing.
UniqueIcon make_icon(const std::vector<std::uint8_t>& bgra, std::uint32_t side, bool mask_black) {
    // A negative height makes the DIB top-down, so the bytes in bgra run from the top row
    // downwards, 32 bits per pixel, uncompressed.
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = static_cast<LONG>(side);
    header.biHeight = -static_cast<LONG>(side);
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    void* bits = nullptr;
    const UniqueBitmap color(::CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&header),
                                                DIB_RGB_COLORS, &bits, nullptr, 0));
    // The caller must pass exactly side * side * 4 bytes, or this copy reads past the vector or
    // writes past the section.
    std::memcpy(bits, bgra.data(), bgra.size());
    // Each row of the 1-bit mask is padded to 2-byte boundaries. For side 16 that is 2 bytes per
    // row and 32 bytes in all. 0x00 is a black, opaque mask; 0xff is white, transparent.
    const std::vector<std::uint8_t> mask_bits((side + 15) / 16 * 2 * side, mask_black ? 0x00 : 0xff);
    const UniqueBitmap mask(
        ::CreateBitmap(static_cast<int>(side), static_cast<int>(side), 1, 1, mask_bits.data()));
    // The fields are fIcon TRUE, a 0,0 hotspot, then the mask and colour bitmaps.
    ICONINFO info{TRUE, 0, 0, mask.get(), color.get()};
    return UniqueIcon(::CreateIconIndirect(&info));
}

// One pixel with alpha is enough to keep the alpha bytes: a black (opaque)
// mask must not make the rest opaque.
TEST(IconImage, KeepsAlphaWhenAnyPixelHasSome) {
    constexpr std::uint32_t kSide = 16;
    // Every channel is 0x40, then all alpha bytes are cleared below.
    std::vector<std::uint8_t> bgra(kSide * kSide * 4, 0x40);
    for (std::size_t i = 3; i < bgra.size(); i += 4)
        bgra[i] = 0;
    // Only pixel 37 gets a nonzero alpha: byte 4*37+3 = 151 is set to 7.
    bgra[4 * 37 + 3] = 7;
    const UniqueIcon icon = make_icon(bgra, kSide, true);
    ASSERT_TRUE(icon);
    IconResult<RgbaImage> image = icon_image(icon.get(), kSide, kSide);
    ASSERT_TRUE(image.ok()) << image.error();
    for (std::size_t pixel = 0; pixel < kSide * kSide; ++pixel) {
        SCOPED_TRACE(pixel);
        // Pixel 37 keeps its 7 and every other pixel keeps 0, despite the black mask.
        ASSERT_EQ(image.value().rgba[4 * pixel + 3], pixel == 37 ? 7 : 0);
    }
}

TEST(IconImage, WithoutAlphaTheMaskDecides) {
    constexpr std::uint32_t kSide = 16;
    // With every alpha byte zero, the mask alone decides opacity.
    std::vector<std::uint8_t> bgra(kSide * kSide * 4, 0x40);
    for (std::size_t i = 3; i < bgra.size(); i += 4)
        bgra[i] = 0;
    for (const bool black : {true, false}) {
        SCOPED_TRACE(black ? "black mask" : "white mask");
        const UniqueIcon icon = make_icon(bgra, kSide, black);
        ASSERT_TRUE(icon);
        IconResult<RgbaImage> image = icon_image(icon.get(), kSide, kSide);
        ASSERT_TRUE(image.ok()) << image.error();
        for (std::size_t i = 3; i < image.value().rgba.size(); i += 4) {
            // A black mask gives 255 in every alpha byte, and a white mask gives 0.
            ASSERT_EQ(image.value().rgba[i], black ? 255 : 0) << "byte " << i;
        }
    }
}

TEST(IconFromImage, ReadsBackAsTheSameImage) {
    // A 48x48 RGBA image goes through an icon and back at the same size and must come out
    // identical.
    const RgbaImage original = artwork(48);
    const UniqueIcon icon = icon_from_image(original);
    ASSERT_TRUE(icon);
    IconResult<RgbaImage> back = icon_image(icon.get(), original.width, original.height);
    ASSERT_TRUE(back.ok()) << back.error();
    expect_same_pixels(back.value(), original);
}

// A 4x4 image needs exactly 64 bytes. 63 bytes, 68 bytes, or a zero width or height must all give
// no icon.
TEST(IconFromImage, RefusesAnImageWhoseSizeDoesNotAddUp) {
    const struct {
        const char* name;
        RgbaImage image;
    } cases[] = {
        {"no width", {std::vector<std::uint8_t>(0), 0, 4}},
        {"no height", {std::vector<std::uint8_t>(0), 4, 0}},
        {"one byte short", {std::vector<std::uint8_t>(4 * 4 * 4 - 1, 0xff), 4, 4}},
        {"one pixel too many", {std::vector<std::uint8_t>(4 * 4 * 4 + 4, 0xff), 4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(icon_from_image(c.image));
    }
}

}  // namespace
}  // namespace brevix::win32
