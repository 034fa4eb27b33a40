#pragma once

#include <string>

namespace devservice {

// The HTML of the service's pages. Arguments are already HTML-escaped.
std::string appPage(const std::string& title, const std::string& user);
std::string signInPage(const std::string& next, const std::string& message = "");
std::string consolePage();

}  // namespace devservice
