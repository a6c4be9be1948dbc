// Text helpers over byte strings of code page 437. Positions count from 1; 0 means
// not found. Folding turns only a-z into A-Z; "?" in a pattern matches any one byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorv::console {

// First match at or after start, ignoring case, "?" matching anything; 0 if none.
int InStrWild(int start, std::string_view text, std::string_view pattern);
// Last match that begins at or before limit (-1: anywhere); 0 if none.
int InStrRevWild(int limit, std::string_view text, std::string_view pattern);
// Non-overlapping matches, case-sensitive, "?" matching anything.
int CountMatches(std::string_view text, std::string_view pattern);
// Folds key to upper case in place, then looks at lines[first] .. lines[first+count]
// for the first that contains it; count becomes its index counted from first, or -1.
void FindInList(const std::vector<std::string>& lines, int first, int& count, std::string& key);
std::string LeftStr(std::string_view text, int n);
std::string MidStr(std::string_view text, int start, int n);
std::string RightStr(std::string_view text, int n);
// Blanks here are spaces and zero bytes.
std::string TrimBlanks(std::string_view text);
std::string RTrimBlanks(std::string_view text);
// The length of text without its closing blanks.
size_t RTrimmedLength(std::string_view text);
// The text in width bytes at most: as it is when it fits, else "..." and its
// last bytes, as a path is cut so that its file name stays.
std::string CutFromLeft(std::string_view text, size_t width);
// Whether the text holds a CR or an LF.
bool HoldsLineEnd(std::string_view text);
void LowerCaseInPlace(std::string& text);

}  // namespace dorv::console
