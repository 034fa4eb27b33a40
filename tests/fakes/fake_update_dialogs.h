/*
 * Puts alerts and download offers into one list in call order and requested URLs into another
 * without opening them; nothing here clears either list, so entries add up over the object's life.
 */
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "update/update_dialogs.h"

namespace tolvin::testing {

// Records every dialog the updater shows and answers the download offer as told.
class FakeUpdateDialogs : public UpdateDialogs {
 public:
  struct Shown {
    std::string kind;  // "alert" or "offer"
    std::string title, text;
    // Compares all three strings, so an alert and an offer with the same words differ.
    bool operator==(const Shown&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Shown& s) {
      return out << s.kind << " \"" << s.title << "\" / \"" << s.text << '"';
    }
  };

  void alert(const std::string& title, const std::string& text) override {
    shown.push_back({"alert", title, text});
  }
  bool offerDownload(const std::string& title, const std::string& text) override {
    shown.push_back({"offer", title, text});
    return answerDownload;
  }
  void openUrl(const std::string& url) override { opened.push_back(url); }

  // Read afresh at each offer, so a test may change it between two offers.
  bool answerDownload = true;
  std::vector<Shown> shown;
  std::vector<std::string> opened;
};

}  // namespace tolvin::testing
