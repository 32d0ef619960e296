#pragma once
// The text analyser's names for libmagic's answers, and its keywords.

#include <string>
#include <vector>

class TStreamAnalyser;

// The mime of a block from libmagic's mime type and encoding; empty when the block is not text.
std::string TextMimeFromMagic(const std::string& type, const std::string& encoding);
// The keywords a text must hold when option 0x20000 is set.
void SetTextKeywords(TStreamAnalyser* analyser, std::vector<std::string> keywords);
