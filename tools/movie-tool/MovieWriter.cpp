// The movie tool's writer (libtheora's encoder, libvorbisenc, libogg) and its own decoder.
#include "tools/movie-tool/MovieWriter.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace movie_tool {

namespace {

// SynthesiseFrame turns these into luma and chroma. DecodeMovie never looks at them, so a changed
// entry alters the written movies but not how they are read.
const Rgb kBars[8] = {
    {192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
    {192, 0, 192},   {192, 0, 0},   {0, 0, 192},   {64, 64, 64},
};

// Rounds to nearest before clamping. A full-range blue of 255 would give Cb 128 + 127.5 = 255.5,
// which rounds to 256 and would wrap to 0 in a byte without the clamp.
uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// libogg keeps a page's header and body in separate blocks that belong to the stream, so both are
// copied here, header first, before the next flush or pageout can reuse them.
void AppendPage(std::vector<uint8_t> &out, const ogg_page &page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

} // namespace

// The double remainder keeps negative indexes in range, since % keeps the sign in C++: -1 gives
// -1, then 7, the last bar.
const Rgb &BarColour(int index) { return kBars[((index % 8) + 8) % 8]; }

// Height 48 gives 36, rounded down to 32; height 32 gives 24, then 16. A height of 16 stays at 12,
// because rounding would leave no bars at all.
int BarsHeight(const MovieRecipe &recipe) {
    const int quarters = recipe.height * 3 / 4;
    return recipe.height >= 32 ? quarters & ~15 : quarters;
}

Rgb PixelColour(const MovieRecipe &recipe, int frame, int x, int y) {
    const int barsHeight = BarsHeight(recipe);
    // The cell is at least 1, so pictures narrower than eight pixels do not divide by zero. When
    // the width is not a multiple of eight the last column takes the remainder: at width 70 the
    // cell is 8, and x = 69 gives 8, held to 7.
    const int cell = std::max(1, recipe.width / 8);
    const int column = std::min(7, x / cell);
    if (y < barsHeight)
        return BarColour(column + frame - 1);
    // Frame 5 is binary 101, so columns 0 and 2 are white. Only the low eight bits fit in the
    // columns, so frame 256 looks like frame 0, all black.
    const bool bit = ((frame >> column) & 1) != 0;
    return bit ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
}

uint8_t AlphaLevel(int index) { return static_cast<uint8_t>(16 + 32 * (((index % 8) + 8) % 8)); }

uint8_t PixelAlpha(const MovieRecipe &recipe, int frame, int x, int y) {
    if (y >= BarsHeight(recipe))
        return 255;
    // The columns must be cut exactly as in PixelColour, or the alpha steps would no longer line
    // up with the bars.
    const int cell = std::max(1, recipe.width / 8);
    return AlphaLevel(std::min(7, x / cell) + frame - 1);
}

Planes SynthesiseFrame(const MovieRecipe &recipe, int frame) {
    Planes p;
    p.width = recipe.width;
    p.height = recipe.height;
    p.chromaWidth = (recipe.width + 1) / 2;
    p.chromaHeight = (recipe.height + 1) / 2;
    p.y.resize(size_t(p.width) * p.height);
    p.cb.resize(size_t(p.chromaWidth) * p.chromaHeight);
    p.cr.resize(p.cb.size());
    // Chroma is kept at full resolution and unrounded here, so that each 2 x 2 average below is
    // rounded only once.
    std::vector<double> cb(p.y.size()), cr(p.y.size());
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const Rgb c = PixelColour(recipe, frame, x, y);
            const size_t i = size_t(y) * p.width + x;
            p.y[i] = Clamp8(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
            cb[i] = 128.0 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
            cr[i] = 128.0 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
        }
    for (int y = 0; y < p.chromaHeight; ++y)
        for (int x = 0; x < p.chromaWidth; ++x) {
            double sb = 0.0, sr = 0.0;
            // Counts the pixels that really exist. At an odd width or height the last chroma
            // sample covers only one or two of them; with width 5 the third sample has just column
            // 4. The first pixel of a sample is always inside the picture, so n is never zero.
            int n = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int sx = 2 * x + dx, sy = 2 * y + dy;
                    if (sx >= p.width || sy >= p.height)
                        continue;
                    sb += cb[size_t(sy) * p.width + sx];
                    sr += cr[size_t(sy) * p.width + sx];
                    ++n;
                }
            p.cb[size_t(y) * p.chromaWidth + x] = Clamp8(sb / n);
            p.cr[size_t(y) * p.chromaWidth + x] = Clamp8(sr / n);
        }
    if (recipe.alpha) {
        p.a.resize(p.y.size());
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.a[size_t(y) * p.width + x] = PixelAlpha(recipe, frame, x, y);
    }
    return p;
}

std::vector<uint8_t> WriteMovie(const MovieRecipe &recipe) {
    std::vector<uint8_t> out;
    // An empty result is the only failure signal, so every refusal below returns no bytes or just
    // what was written before any page. The frame rate's numerator must also be positive because
    // the sound's sample count is divided by it.
    if (recipe.width <= 0 || recipe.height <= 0 || recipe.frames <= 0 || recipe.fpsNumerator <= 0 ||
        recipe.fpsDenominator <= 0 || recipe.pictureX < 0 || recipe.pictureX > 255 || recipe.pictureY < 0 ||
        recipe.pictureY > 255)
        return out;
    // The coded frame: whole macroblocks holding the picture from its corner.
    const int px = recipe.pictureX, py = recipe.pictureY;
    // A 64 pixel wide picture at corner 5 gives 84, rounded down to 80. Both sizes are multiples
    // of 16, so halving them for the chroma planes is exact.
    const int fw = (px + recipe.width + 15) & ~15, fh = (py + recipe.height + 15) & ~15;
    th_info ti;
    th_info_init(&ti);
    ti.frame_width = fw;
    ti.frame_height = fh;
    ti.pic_width = recipe.width;
    ti.pic_height = recipe.height;
    ti.pic_x = px;
    ti.pic_y = py;
    ti.fps_numerator = recipe.fpsNumerator;
    ti.fps_denominator = recipe.fpsDenominator;
    ti.aspect_numerator = 1;
    ti.aspect_denominator = 1;
    ti.colorspace = TH_CS_UNSPECIFIED;
    ti.pixel_fmt = TH_PF_420;
    // With no target bitrate the encoder works by the quality setting alone.
    ti.target_bitrate = 0;
    ti.quality = recipe.quality;
    th_enc_ctx *enc = th_encode_alloc(&ti);
    // Made from the same settings as the picture's encoder, so the two streams agree in size,
    // corner and frame rate and can be paired frame by frame.
    th_enc_ctx *alphaEnc = recipe.alpha ? th_encode_alloc(&ti) : nullptr;
    th_info_clear(&ti);
    if (enc == nullptr || (recipe.alpha && alphaEnc == nullptr)) {
        if (enc != nullptr)
            th_encode_free(enc);
        if (alphaEnc != nullptr)
            th_encode_free(alphaEnc);
        return out;
    }
    ogg_stream_state video, audio, alpha;
    // Serial numbers tell the interleaved streams apart, so they must differ. All three states are
    // set up even without sound or alpha, which lets the end clear them unconditionally.
    ogg_stream_init(&video, 0x7001);
    ogg_stream_init(&audio, 0x7002);
    ogg_stream_init(&alpha, 0x7003);
    ogg_page page;
    ogg_packet op;

    th_comment tc;
    th_comment_init(&tc);
    // The picture's BOS page first, then the alpha's, then the Vorbis one, then the remaining
    // headers.
    if (th_encode_flushheader(enc, &tc, &op) <= 0)
        return out;
    ogg_stream_packetin(&video, &op);
    // Flush forces the single small header packet onto a page of its own, as Ogg requires for a
    // stream's first page; pageout would wait for more data.
    while (ogg_stream_flush(&video, &page) != 0)
        AppendPage(out, page);
    if (alphaEnc != nullptr) {
        if (th_encode_flushheader(alphaEnc, &tc, &op) <= 0)
            return {};
        // DecodeMovie tells picture from alpha only by the order of these first pages, so the
        // alpha's must come after the picture's.
        ogg_stream_packetin(&alpha, &op);
        while (ogg_stream_flush(&alpha, &page) != 0)
            AppendPage(out, page);
    }

    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    const bool sound = recipe.sound;
    if (sound) {
        vorbis_info_init(&vi);
        vorbis_comment_init(&vc);
        if (vorbis_encode_init_vbr(&vi, recipe.channels, recipe.rate, 0.4f) != 0)
            return {};
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        ogg_packet h1, h2, h3;
        vorbis_analysis_headerout(&vd, &vc, &h1, &h2, &h3);
        ogg_stream_packetin(&audio, &h1);
        while (ogg_stream_flush(&audio, &page) != 0)
            AppendPage(out, page);
        ogg_stream_packetin(&audio, &h2);
        ogg_stream_packetin(&audio, &h3);
    }
    // Each call hands over one header packet and returns 0 when none are left. The encoder takes
    // frames only after that.
    while (th_encode_flushheader(enc, &tc, &op) > 0)
        ogg_stream_packetin(&video, &op);
    if (alphaEnc != nullptr)
        while (th_encode_flushheader(alphaEnc, &tc, &op) > 0)
            ogg_stream_packetin(&alpha, &op);
    th_comment_clear(&tc);
    // Flushing closes the last header page, so that the first data packet of the stream starts on
    // a fresh one.
    while (ogg_stream_flush(&video, &page) != 0)
        AppendPage(out, page);
    if (alphaEnc != nullptr)
        while (ogg_stream_flush(&alpha, &page) != 0)
            AppendPage(out, page);
    if (sound)
        while (ogg_stream_flush(&audio, &page) != 0)
            AppendPage(out, page);

    // One set of buffers serves every frame, and the alpha pass as well.
    std::vector<uint8_t> ybuf(size_t(fw) * fh), cbbuf(size_t(fw / 2) * (fh / 2)), crbuf(cbbuf.size());
    // A frame position's place in the picture (luma) or its chroma planes, the edges repeated.
    const auto inside = [](int v, int first, int count) { return std::clamp(v - first, 0, count - 1); };
    // Samples handed to the Vorbis encoder so far. It is a running total, so rounding in one frame
    // is made up in a later one.
    int64_t samplesWritten = 0;
    for (int k = 1; k <= recipe.frames; ++k) {
        const Planes p = SynthesiseFrame(recipe, k);
        // The picture at its corner of the padded frame; the padding repeats the edges.
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < fw; ++x)
                ybuf[size_t(y) * fw + x] = p.y[size_t(inside(y, py, p.height)) * p.width + inside(x, px, p.width)];
        for (int y = 0; y < fh / 2; ++y)
            for (int x = 0; x < fw / 2; ++x) {
                // The corner is halved downwards, as DecodeTheoraStream does. For corner 5 and
                // width 64 the 32 chroma columns land at 2 to 33, and column 34, which the
                // picture's last pixel at 68 needs, repeats the last one.
                const size_t s =
                    size_t(inside(y, py / 2, p.chromaHeight)) * p.chromaWidth + inside(x, px / 2, p.chromaWidth);
                cbbuf[size_t(y) * (fw / 2) + x] = p.cb[s];
                crbuf[size_t(y) * (fw / 2) + x] = p.cr[s];
            }
        th_ycbcr_buffer yuv;
        yuv[0] = {fw, fh, fw, ybuf.data()};
        yuv[1] = {fw / 2, fh / 2, fw / 2, cbbuf.data()};
        yuv[2] = {fw / 2, fh / 2, fw / 2, crbuf.data()};
        if (th_encode_ycbcr_in(enc, yuv) != 0)
            return {};
        // The flag on the final frame lets the encoder mark its last packet as the end of the
        // stream.
        while (th_encode_packetout(enc, k == recipe.frames ? 1 : 0, &op) > 0)
            ogg_stream_packetin(&video, &op);
        // Pageout gives only pages that are full enough, so packets may wait here for later frames
        // or for the final flush.
        while (ogg_stream_pageout(&video, &page) != 0)
            AppendPage(out, page);
        if (alphaEnc != nullptr) {
            // The alpha as the luma of a picture with flat chroma.
            for (int y = 0; y < fh; ++y)
                for (int x = 0; x < fw; ++x)
                    ybuf[size_t(y) * fw + x] = p.a[size_t(inside(y, py, p.height)) * p.width + inside(x, px, p.width)];
            // The chroma buffers still hold the picture's values and must be overwritten; 128 is
            // neutral. The yuv planes point at these same buffers, so this pass has to follow the
            // picture's encoding.
            std::fill(cbbuf.begin(), cbbuf.end(), uint8_t(128));
            std::fill(crbuf.begin(), crbuf.end(), uint8_t(128));
            if (th_encode_ycbcr_in(alphaEnc, yuv) != 0)
                return {};
            while (th_encode_packetout(alphaEnc, k == recipe.frames ? 1 : 0, &op) > 0)
                ogg_stream_packetin(&alpha, &op);
            while (ogg_stream_pageout(&alpha, &page) != 0)
                AppendPage(out, page);
        }
        if (sound) {
            // The sound up to the end of this frame.
            const int64_t until = int64_t(k) * recipe.rate * recipe.fpsDenominator / recipe.fpsNumerator;
            // At 22050 Hz and 24 frames a second the ends fall at 918, 1837, 2756 and 3675, so
            // frames get 918, 919, 919 and 919 samples without drifting from the pictures.
            const int count = static_cast<int>(until - samplesWritten);
            // A frame may add no samples when the rate is low. That case must skip the call below,
            // because telling Vorbis that 0 samples were written ends the stream.
            if (count > 0) {
                float **buffer = vorbis_analysis_buffer(&vd, count);
                for (int i = 0; i < count; ++i) {
                    // Time is counted from the start of the movie, which keeps the sine's phase
                    // continuous across frames.
                    const double t = double(samplesWritten + i) / recipe.rate;
                    const float v = static_cast<float>(recipe.toneAmplitude * std::sin(2.0 * M_PI * recipe.toneHz * t));
                    for (int c = 0; c < recipe.channels; ++c)
                        buffer[c][i] = v;
                }
                vorbis_analysis_wrote(&vd, count);
                samplesWritten = until;
            }
            // Ends the sound, so the loop below also drains the blocks the encoder was holding
            // back.
            if (k == recipe.frames)
                vorbis_analysis_wrote(&vd, 0);
            while (vorbis_analysis_blockout(&vd, &vb) == 1) {
                vorbis_analysis(&vb, nullptr);
                vorbis_bitrate_addblock(&vb);
                ogg_packet ap;
                while (vorbis_bitrate_flushpacket(&vd, &ap) == 1)
                    ogg_stream_packetin(&audio, &ap);
            }
            while (ogg_stream_pageout(&audio, &page) != 0)
                AppendPage(out, page);
        }
    }
    while (ogg_stream_flush(&video, &page) != 0)
        AppendPage(out, page);
    if (alphaEnc != nullptr)
        while (ogg_stream_flush(&alpha, &page) != 0)
            AppendPage(out, page);
    if (sound) {
        while (ogg_stream_flush(&audio, &page) != 0)
            AppendPage(out, page);
        // The block and the analysis state refer to the info, so it is cleared last.
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    ogg_stream_clear(&video);
    ogg_stream_clear(&audio);
    ogg_stream_clear(&alpha);
    th_encode_free(enc);
    if (alphaEnc != nullptr)
        th_encode_free(alphaEnc);
    return out;
}

namespace {

// Every frame of the n-th (0-based) Theora stream of the bytes.
bool DecodeTheoraStream(const std::vector<uint8_t> &bytes, int streamIndex, std::vector<Planes> &frames) {
    // Works in two stages: pages are passed over until the wanted stream's first page turns up,
    // then only that stream's pages are read, headers first and pictures after.
    frames.clear();
    int theoraStreamsSeen = 0;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // All bytes go in at once, so the page loop needs no refill. It stops at the first result
    // other than 1, whether the data ran out or sync was lost.
    char *buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    th_info ti;
    th_comment tc;
    th_setup_info *setup = nullptr;
    th_dec_ctx *dec = nullptr;
    th_info_init(&ti);
    th_comment_init(&tc);
    ogg_stream_state stream;
    bool haveStream = false;
    bool headersDone = false;
    bool ok = true;
    ogg_page page;
    while (ok && ogg_sync_pageout(&sync, &page) == 1) {
        if (!haveStream) {
            if (!ogg_page_bos(&page))
                continue;
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            ogg_stream_pagein(&stream, &page);
            ogg_packet op;
            // The counter moves only once the packet has parsed as a Theora header, so a Vorbis
            // stream is not counted. For index 1 the picture stream compares 0 and is passed over,
            // then the alpha compares 1 and is kept.
            if (ogg_stream_packetout(&stream, &op) == 1 && th_decode_headerin(&ti, &tc, &setup, &op) > 0 &&
                theoraStreamsSeen++ == streamIndex) {
                haveStream = true;
            } else {
                // A header that parsed has filled these in, so they are reset before the next
                // candidate stream is tried.
                th_setup_free(setup);
                setup = nullptr;
                th_comment_clear(&tc);
                th_info_clear(&ti);
                th_info_init(&ti);
                th_comment_init(&tc);
                ogg_stream_clear(&stream);
            }
            continue;
        }
        if (ogg_page_serialno(&page) != stream.serialno)
            continue;
        ogg_stream_pagein(&stream, &page);
        ogg_packet op;
        while (ogg_stream_packetout(&stream, &op) == 1) {
            if (!headersDone) {
                // Positive means another header was taken and negative a bad one. Zero means this
                // packet is already the first picture, so it must fall through to the decoder
                // below instead of being dropped.
                const int r = th_decode_headerin(&ti, &tc, &setup, &op);
                if (r > 0)
                    continue;
                if (r < 0) {
                    ok = false;
                    break;
                }
                headersDone = true;
                dec = th_decode_alloc(&ti, setup);
                if (dec == nullptr) {
                    ok = false;
                    break;
                }
            }
            // A rejected packet adds no frame. A repeated frame returns a positive code, so it
            // still adds its own copy and the numbering holds.
            if (th_decode_packetin(dec, &op, nullptr) < 0)
                continue;
            th_ycbcr_buffer yuv;
            // The planes point into the decoder's own memory, which the next packet may overwrite,
            // hence the copies below.
            th_decode_ycbcr_out(dec, yuv);
            Planes p;
            p.width = int(ti.pic_width);
            p.height = int(ti.pic_height);
            const int cx = int(ti.pic_x) / 2, cy = int(ti.pic_y) / 2;
            // Counts every chroma column the picture touches. Corner 5 and width 64 give 35 - 2 =
            // 33, one more than SynthesiseFrame makes, because an odd corner shares a chroma
            // sample at both ends.
            p.chromaWidth = int(ti.pic_x + ti.pic_width + 1) / 2 - cx;
            p.chromaHeight = int(ti.pic_y + ti.pic_height + 1) / 2 - cy;
            const auto take = [](const th_img_plane &plane, int x0, int y0, int w, int h, std::vector<uint8_t> &to) {
                to.resize(size_t(w) * h);
                // Copies row by row, since the decoder's stride covers the whole padded frame
                // while the result is packed tightly.
                for (int y = 0; y < h; ++y)
                    std::memcpy(&to[size_t(y) * w], plane.data + ptrdiff_t(y0 + y) * plane.stride + x0, size_t(w));
            };
            take(yuv[0], int(ti.pic_x), int(ti.pic_y), p.width, p.height, p.y);
            take(yuv[1], cx, cy, p.chromaWidth, p.chromaHeight, p.cb);
            take(yuv[2], cx, cy, p.chromaWidth, p.chromaHeight, p.cr);
            frames.push_back(std::move(p));
        }
    }
    if (dec != nullptr)
        th_decode_free(dec);
    th_setup_free(setup);
    th_comment_clear(&tc);
    th_info_clear(&ti);
    // The stream state is live only if one was chosen; those passed over were cleared in the loop.
    if (haveStream)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return ok && headersDone && !frames.empty();
}

} // namespace

bool DecodeMovie(const std::vector<uint8_t> &bytes, std::vector<Planes> &frames) {
    if (!DecodeTheoraStream(bytes, 0, frames))
        return false;
    // The alpha needs a second pass over the same bytes. Its failure is not an error and leaves
    // the alpha planes empty, as do frames beyond the alpha stream's end.
    std::vector<Planes> alpha;
    if (DecodeTheoraStream(bytes, 1, alpha))
        for (size_t i = 0; i < frames.size() && i < alpha.size(); ++i)
            frames[i].a = std::move(alpha[i].y);
    return true;
}

} // namespace movie_tool
