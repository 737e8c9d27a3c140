// Bitmaps through the Windows Imaging Component (windowscodecs), which every
// Windows since Vista has.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/error.h"
#include "imaging/detail/bitmap_codec.h"
#include "imaging/pixel_size.h"

namespace vantorix::imaging {

namespace {

// A COM interface pointer released when it goes.
template <typename T>
class Com {
  public:
    Com() = default;
    // Two holders of one pointer would each call Release for a single reference, so copying is
    // ruled out.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_) p_->Release();
    }
    // For COM calls that store an already counted pointer. Use it on an empty holder only: a
    // pointer already held would be overwritten without its Release.
    T** out() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

  private:
    T* p_ = nullptr;
};

// COM on the calling thread for as long as it lives; a thread that has it
// already (in either model) keeps it as it was.
class ComScope {
  public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        // A thread already in the multithreaded model gets S_FALSE, which counts as success and
        // must be balanced too. A thread in the other model gets a failure code, and
        // uninitialising then would undo somebody else's initialisation.
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    HRESULT result_;
};

// Turns a failed HRESULT into an Error that ends in its code, so E_FAIL adds " (0x80004005)".
// Success codes other than S_OK pass as well.
void check(HRESULT result, const std::string& what) {
    if (FAILED(result)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
        throw Error(what + " (" + code + ")");
    }
}

// Needs COM on the calling thread, so a ComScope must be alive before the call.
void make_factory(Com<IWICImagingFactory>& factory) {
    check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out())),
          "Windows Imaging Component unavailable");
}

// A format not listed counts as opaque: for 32-bit BGR the fourth byte is padding, and load_bitmap
// drops it.
bool has_alpha(const WICPixelFormatGUID& format) {
    return IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) ||
           IsEqualGUID(format, GUID_WICPixelFormat32bppPBGRA) ||
           IsEqualGUID(format, GUID_WICPixelFormat32bppRGBA) ||
           IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA) ||
           IsEqualGUID(format, GUID_WICPixelFormat64bppBGRA);
}

// BGR(A) and RGB(A) differ by the order of the first and third byte.
void swap_red_and_blue(unsigned char* pixels, std::size_t size, int bands) {
    // Works in place for 3 or 4 bands; a fourth byte is stepped over, so 10 20 30 255 becomes 30
    // 20 10 255.
    for (std::size_t i = 0; i + 2 < size; i += static_cast<std::size_t>(bands))
        std::swap(pixels[i], pixels[i + 2]);
}

}  // namespace

bool bitmaps_by_system() {
    return true;
}

// The UTF-8 path is widened for _wfopen, since a narrow name would be taken in the code page. A
// file that cannot be opened, or has fewer than two bytes, is simply no bitmap.
bool looks_like_bitmap(const std::string& path) {
    std::FILE* file = _wfopen(std::filesystem::u8path(path).c_str(), L"rb");
    if (!file) return false;
    char head[2] = {};
    const bool bitmap = std::fread(head, 1, 2, file) == 2 && head[0] == 'B' && head[1] == 'M';
    std::fclose(file);
    return bitmap;
}

vips::VImage load_bitmap(const std::string& path) {
    // Declared before the COM pointers so that it is destroyed after them: they must be released
    // while COM is still initialised.
    ComScope com;
    Com<IWICImagingFactory> factory;
    make_factory(factory);
    const std::string failure = "无法打开图片 " + path;
    Com<IWICBitmapDecoder> decoder;
    check(factory->CreateDecoderFromFilename(std::filesystem::u8path(path).c_str(), nullptr,
                                             GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                             decoder.out()),
          failure);
    GUID container{};
    check(decoder->GetContainerFormat(&container), failure);
    // WIC picks a decoder by the file's content, so a picture of another format could get this far
    // under a bitmap's name.
    if (!IsEqualGUID(container, GUID_ContainerFormatBmp)) throw Error(failure + ": 不是BMP图片");
    Com<IWICBitmapFrameDecode> frame;
    check(decoder->GetFrame(0, frame.out()), failure);
    UINT width = 0, height = 0;
    check(frame->GetSize(&width, &height), failure);
    WICPixelFormatGUID source_format{};
    check(frame->GetPixelFormat(&source_format), failure);
    // Taken from the source format, because after the conversion to BGRA every pixel has a fourth
    // byte, whether the file had alpha or not.
    const bool alpha = has_alpha(source_format);
    const int bands = alpha ? 4 : 3;

    // libvips keeps sizes as int and accepts none above VIPS_MAX_COORD; the test also makes the
    // casts to int and INT below lossless and rules out dividing by a zero height.
    const auto largest = static_cast<UINT>(VIPS_MAX_COORD);
    if (width == 0 || height == 0 || width > largest || height > largest)
        throw Error(failure + ": 图片尺寸无效");
    // A picture beyond the pixel limit is refused by its size before any
    // pixel is decoded, as with libvips' readers: it stands here as an
    // image of its size whose pixels are never made.
    if (static_cast<long long>(width) > MAX_IMAGE_PIXELS / static_cast<long long>(height))
        return vips::VImage::black(static_cast<int>(width), static_cast<int>(height),
                                   vips::VImage::option()->set("bands", bands))
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // WIC converts every pixel format a bitmap holds to 32-bit BGRA (some
    // converters turn palettes of 1 to 8 bits into nothing narrower), up
    // to 16 MB at a time; each row is then packed into RGB, or RGBA when the
    // picture has alpha.
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(bands);
    std::vector<unsigned char> pixels(stride * height);
    Com<IWICFormatConverter> converter;
    check(factory->CreateFormatConverter(converter.out()), failure);
    check(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                nullptr, 0.0, WICBitmapPaletteTypeCustom),
          failure);
    const UINT bgra_stride = width * 4;
    // For a width of 4000 a row takes 16000 bytes, so 16777216 / 16000 = 1048 rows fit, and a
    // height of 3000 is done in passes of 1048, 1048 and 904. At least one row is taken, even if
    // it alone exceeds 16 MB.
    const UINT rows_at_once = std::max(1u, (16u << 20) / bgra_stride);
    std::vector<unsigned char> bgra(static_cast<std::size_t>(bgra_stride) * rows_at_once);
    for (UINT top = 0; top < height; top += rows_at_once) {
        // The last pass may be shorter; asking for rows below the picture would make CopyPixels
        // fail.
        const UINT rows = std::min(rows_at_once, height - top);
        const WICRect rect{0, static_cast<INT>(top), static_cast<INT>(width),
                           static_cast<INT>(rows)};
        check(converter->CopyPixels(&rect, bgra_stride, bgra_stride * rows, bgra.data()), failure);
        unsigned char* out = pixels.data() + stride * top;
        const unsigned char* in = bgra.data();
        for (std::size_t i = 0, n = static_cast<std::size_t>(width) * rows; i < n; ++i, in += 4) {
            *out++ = in[2];
            *out++ = in[1];
            *out++ = in[0];
            // The output advances 3 or 4 bytes a pixel and the input always 4, so both keep in
            // step with their own strides.
            if (alpha) *out++ = in[3];
        }
    }
    // The copying variant is needed because pixels is freed on return, while the image lives on
    // with the caller.
    vips::VImage image =
        vips::VImage::new_from_memory_copy(pixels.data(), pixels.size(), static_cast<int>(width),
                                           static_cast<int>(height), bands, VIPS_FORMAT_UCHAR);
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

void save_bitmap(const vips::VImage& image, const std::string& path) {
    const std::string failure = "无法保存图片 " + path;
    vips::VImage rgb = image;
    if (rgb.interpretation() != VIPS_INTERPRETATION_sRGB || rgb.format() != VIPS_FORMAT_UCHAR)
        rgb = rgb.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    if (rgb.bands() > 4) rgb = rgb.extract_band(0, vips::VImage::option()->set("n", 4));
    const int bands = rgb.bands();
    if (bands != 3 && bands != 4) throw Error(failure + ": 不支持的通道数");
    std::size_t size = 0;
    // Renders the image into a packed block of its own, so the swap below changes this copy and
    // not the caller's picture.
    std::unique_ptr<void, decltype(&g_free)> memory(rgb.write_to_memory(&size), g_free);
    auto* pixels = static_cast<unsigned char*>(memory.get());
    swap_red_and_blue(pixels, size, bands);
    const UINT width = static_cast<UINT>(rgb.width()), height = static_cast<UINT>(rgb.height());
    // The rows handed over are unpadded, 15 bytes for 5 pixels of 24 bits; the encoder pads them
    // to multiples of four in the file.
    const UINT stride = width * static_cast<UINT>(bands);

    ComScope com;
    Com<IWICImagingFactory> factory;
    make_factory(factory);
    Com<IStream> stream;
    // The bitmap is encoded in memory first, so the output file is opened only after encoding has
    // succeeded. TRUE makes the stream free its memory on its last release, so global is not freed
    // below.
    check(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()), failure);
    Com<IWICBitmapEncoder> encoder;
    check(factory->CreateEncoder(GUID_ContainerFormatBmp, nullptr, encoder.out()), failure);
    check(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), failure);
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    check(encoder->CreateNewFrame(frame.out(), options.out()), failure);
    if (bands == 4) {
        // Alpha is kept only with the version 5 header.
        PROPBAG2 option{};
        wchar_t name[] = L"EnableV5Header32bppBGRA";
        option.pstrName = name;
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BOOL;
        value.boolVal = VARIANT_TRUE;
        // Encoder options take effect through the frame's Initialize, so this has to be written
        // before that call.
        check(options->Write(1, &option, &value), failure);
    }
    check(frame->Initialize(options.get()), failure);
    check(frame->SetSize(width, height), failure);
    const WICPixelFormatGUID wanted =
        bands == 4 ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
    // SetPixelFormat writes back the format the encoder settled on. Had it changed, WritePixels
    // would read the bytes in the wrong layout, hence the comparison with wanted.
    WICPixelFormatGUID format = wanted;
    check(frame->SetPixelFormat(&format), failure);
    if (!IsEqualGUID(format, wanted)) throw Error(failure + ": 不支持的像素格式");
    check(frame->WritePixels(height, stride, static_cast<UINT>(size), pixels), failure);
    // The frame must be committed before the encoder; only after both does the stream hold the
    // finished bitmap.
    check(frame->Commit(), failure);
    check(encoder->Commit(), failure);

    HGLOBAL global = nullptr;
    check(GetHGlobalFromStream(stream.get(), &global), failure);
    STATSTG stat{};
    // The length comes from the stream, since the memory block behind it may be larger than the
    // data.
    check(stream->Stat(&stat, STATFLAG_NONAME), failure);
    const auto* bytes = static_cast<const char*>(GlobalLock(global));
    if (!bytes) throw Error(failure);
    std::FILE* file = _wfopen(std::filesystem::u8path(path).c_str(), L"wb");
    const std::size_t length = static_cast<std::size_t>(stat.cbSize.QuadPart);
    // A file that could not be opened gives false here and is reported below, after the memory has
    // been unlocked.
    const bool written = file && std::fwrite(bytes, 1, length, file) == length;
    GlobalUnlock(global);
    // fclose writes out what is still buffered, so a full disk may show only at this point.
    if (file && std::fclose(file) != 0) throw Error(failure);
    if (!written) throw Error(failure);
}

}  // namespace vantorix::imaging
