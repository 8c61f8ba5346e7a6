#pragma once

#include <string>

namespace kt::sim
{

// Puts a symbolic link at path to target, replacing a link that is there; never replaces
// anything else. False with the reason in error.
bool installLink(const std::string &path, const std::string &target, std::string &error);

// Removes the link only while it still points at this simulator's terminal: another
// simulator may have replaced it since, and the terminal's number will be reused.
void removeLink(const std::string &path, const std::string &target);

} // namespace kt::sim
