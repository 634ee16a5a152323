// image_header.h - picture dimensions read from a file's header, without
// decoding it, so that a hostile header cannot make the decoder allocate and
// work for a picture that is not there.
#ifndef SV_IMAGE_HEADER_H
#define SV_IMAGE_HEADER_H

#include <cstdint>

// Largest picture decoded: 64 megapixels (16384 x 4096, 8192 x 8192), some 30
// times a 1920 x 1080 camera snapshot. A decode of that size still takes well
// under a second; four pictures of 16384 x 16384 would need 3 GB.
#define SV_IMAGE_MAX_PIXELS (64LL * 1024 * 1024)

// Reads width and height from a JPEG, PNG or BMP header. 0 when found; -1 for
// another format, an unreadable file or a header without dimensions (the
// decoder then judges the file itself).
int ISV_ReadImageHeaderSize(const char* pcPath, int64_t* ps64Width, int64_t* ps64Height);

// Whether a JPEG or PNG file is whole: a JPEG's coded data must reach its
// end-of-image marker, a PNG's chunks its IEND chunk. A cut-off file decodes
// "successfully" with its missing rows filled in grey, so the decoder cannot
// be asked. 1 whole, 0 cut off, -1 another format or unreadable (the decoder
// then judges the file itself).
int ISV_ImageIsWhole(const char* pcPath);

#endif // SV_IMAGE_HEADER_H
