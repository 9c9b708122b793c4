// The page of vireloom studio: one HTML document with its style and script inside, built from
// the files in page/ that the build embeds, so nothing of it comes from a network.
#pragma once

#include <string>

const std::string& studio_page();
