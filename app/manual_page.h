// The manual page, framesheet(1), in man(7) markup: the options from the option table, the rules
// of the values, the folder batch, the exit statuses, the environment and the files.
#pragma once

#include <string>

std::string ManPageText();
