// yaml_precheck.h - a strict look at YAML text before OpenCV parses it.
//
// OpenCV's YAML parser crashes on deep nesting (a file of 50 000 "[") and loops
// forever on some indentations. The YAML files the tool reads (lens files,
// points files) are short OpenCV persistence files of one narrow shape, so
// anything outside it is refused here and never reaches the parser.
#ifndef SV_YAML_PRECHECK_H
#define SV_YAML_PRECHECK_H

#include <string>

// 0 when the text has the shape described in yaml_precheck.cpp; -1 otherwise,
// with the line and a short reason in *pstrReason.
int ISV_PrecheckYaml(const std::string& strText, std::string* pstrReason);

#endif // SV_YAML_PRECHECK_H
