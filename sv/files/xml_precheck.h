// xml_precheck.h - a strict look at parameter-file text before OpenCV parses it.
//
// OpenCV's XML parser crashes or hangs on some malformed input (a file ending
// inside an attribute, very deep nesting, some truncated files, base64 blocks
// without a type). Parameter files are small, plain ASCII XML in OpenCV's
// persistence layout, so anything outside that narrow shape is refused here
// and never reaches the parser.
#ifndef SV_XML_PRECHECK_H
#define SV_XML_PRECHECK_H

#include <cstddef>
#include <string>

// Largest parameter file read; a written file is about 7 KB.
#define SV_XML_MAX_BYTES (1024 * 1024)
// Deepest element nesting accepted; the parameter layout needs 4 levels.
#define SV_XML_MAX_DEPTH 32

// 0 when the text is a well-formed XML document with root "opencv_storage"
// nested at most SV_XML_MAX_DEPTH deep (its size is the reader's to bound); -1 otherwise, with a short reason in *pstrReason.
int ISV_PrecheckXml(const char* pcData, size_t size, std::string* pstrReason);

#endif // SV_XML_PRECHECK_H
