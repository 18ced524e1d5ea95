#pragma once

// The page's own addresses: what lies under its root and what the resource
// provider is asked for.

#include <string>

namespace tq::webproto
{

/** True when uri lies under root (a plain prefix test; root ends with '/'). */
bool isInsideRoot (const std::string& uri, const std::string& root);

/** The path and query that the resource provider is asked for: the part of
    uri after root, with a leading '/', the fragment removed. */
std::string providerPath (const std::string& uri, const std::string& root);

} // namespace tq::webproto
