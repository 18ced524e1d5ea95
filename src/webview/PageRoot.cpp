/*
 * Tests whether an address lies under the page's root and derives the provider's path from it.
 */
#include "PageRoot.h"

namespace tq::webproto
{

bool isInsideRoot (const std::string& uri, const std::string& root)
{
    // An empty root is a prefix of everything, so it is made to match nothing.
    return ! root.empty() && uri.compare (0, root.size(), root) == 0;
}

std::string providerPath (const std::string& uri, const std::string& root)
{
    if (! isInsideRoot (uri, root))
        return {};

    auto rest = uri.substr (root.size());
    if (const auto hash = rest.find ('#'); hash != std::string::npos)
        rest.erase (hash);

    return "/" + rest;
}

} // namespace tq::webproto
