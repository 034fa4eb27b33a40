/*
 * Splits a search into lowercase words and looks for each as a plain substring of the lowercased
 * texts; different words may match in different texts.
 */
#include "history/activity_search.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.h"

namespace tolvin {
namespace {

// Unlike std::isspace, this ignores the locale and accepts negative char values.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<std::string> searchWords(std::string_view search) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < search.size()) {
    while (start < search.size() && isSpace(search[start])) ++start;
    std::size_t end = start;
    while (end < search.size() && !isSpace(search[end])) ++end;
    // After trailing white space start equals end; an empty word is not added, as it would match
    // any text.
    if (end > start) words.push_back(toLower(search.substr(start, end - start)));
    start = end;
  }
  return words;
}

}  // namespace

bool matchesSearchWords(std::string_view search, std::initializer_list<std::string_view> texts) {
  const std::vector<std::string> words = searchWords(search);
  if (words.empty()) return true;
  std::vector<std::string> lowered;
  lowered.reserve(texts.size());
  for (const std::string_view text : texts) lowered.push_back(toLower(text));
  // "640 click" finds "Clicked at 640, 360", since "click" is part of "clicked".
  return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
    return std::any_of(lowered.begin(), lowered.end(), [&](const std::string& text) {
      return text.find(word) != std::string::npos;
    });
  });
}

}  // namespace tolvin
