#include "ShellProcessor.h"
#include "base/NumberScan.h"
#include "base/UntrustedText.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tq
{

namespace
{
    constexpr uint32_t stateMagic = 0x21324356; // "VC2!" little-endian

    // A state is two levels deep; anything far deeper is not one of ours, and
    // the XML parser recurses once per level.
    constexpr int maxStateNesting = 16;

    bool startsWith (const char* text, size_t length, size_t at, const char* prefix)
    {
        const auto n = std::strlen (prefix);
        return at + n <= length && std::memcmp (text + at, prefix, n) == 0;
    }

    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    bool isNameStart (char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
    bool isNameChar (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    // One of the five named references or a numeric one of a character JUCE
    // can hold (1 to U+10FFFF), at text[i] == '&'; moves i past it.
    bool skipReference (const char* text, size_t length, size_t& i)
    {
        ++i;
        for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            const auto n = std::strlen (name);
            if (i + n <= length && std::memcmp (text + i, name, n) == 0)
            {
                i += n;
                return true;
            }
        }

        if (i >= length || text[i] != '#')
            return false;

        const bool hex = ++i < length && text[i] == 'x';
        if (hex)
            ++i;

        uint32_t code = 0;
        int digits = 0;
        for (; i < length && text[i] != ';'; ++i)
        {
            const char c = text[i];
            int digit = c >= '0' && c <= '9' ? c - '0' : -1;
            if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0 || ++digits > (hex ? 6 : 7))
                return false;
            code = code * (hex ? 16u : 10u) + (uint32_t) digit;
        }

        if (i >= length || digits == 0 || code == 0 || code > 0x10ffff)
            return false;

        ++i;
        return true;
    }

    // Whether the text is plain XML, of the kind the product writes (and the
    // same edited by hand): only such text reaches JUCE's reader, which past it
    // has corners that hang (a processing instruction before text), nest
    // deeper than any scan but the reader itself can tell (a quote where it
    // takes none hides what follows from such a scan) or expand entities a
    // DOCTYPE defines. Taken: an XML declaration at the start; elements with
    // ASCII names, nested at most `maxDepth` deep, each closed by its own name;
    // attributes quoted with " or ', none named twice in one element (JUCE's
    // reader keeps both and the value tree the last, which the number checks
    // below would not see); text; comments; the five named and the numeric
    // character references. Whitespace and comments around the root,
    // and NULs after it (a length that counts the terminator). Nothing else:
    // no other instruction, CDATA, DOCTYPE or reference, no '<' in a value.
    bool isPlainXml (const char* text, size_t length, int maxDepth)
    {
        size_t i = 0;
        auto at = [&] (const char* s) { return startsWith (text, length, i, s); };
        auto skipSpace = [&] { while (i < length && isSpace (text[i])) ++i; };
        auto skipPast = [&] (const char* end)
        {
            const auto n = std::strlen (end);
            for (; i + n <= length; ++i)
                if (std::memcmp (text + i, end, n) == 0)
                {
                    i += n;
                    return true;
                }
            return false;
        };

        skipSpace();
        if (at ("<?xml") && i + 5 < length && (isSpace (text[i + 5]) || text[i + 5] == '?'))
        {
            i += 5;
            if (! skipPast ("?>"))
                return false;
        }

        struct Name { size_t start, length; };
        std::vector<Name> open;
        bool rootSeen = false;

        while (i < length)
        {
            const char c = text[i];

            if (at ("<!--"))
            {
                i += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (at ("</"))
            {
                if (open.empty())
                    return false;

                i += 2;
                const auto name = open.back();
                open.pop_back();
                if (! (i + name.length <= length && std::memcmp (text + i, text + name.start, name.length) == 0))
                    return false;
                i += name.length;
                skipSpace();
                if (i >= length || text[i] != '>')
                    return false;
                ++i;
            }
            else if (c == '<')
            {
                if (rootSeen && open.empty())
                    return false; // a second root

                ++i;
                if (i >= length || ! isNameStart (text[i]))
                    return false;
                const size_t nameStart = i;
                while (i < length && isNameChar (text[i]))
                    ++i;
                const Name name { nameStart, i - nameStart };
                rootSeen = true;
                std::unordered_set<std::string_view> attributes;

                for (;;)
                {
                    const size_t beforeSpace = i;
                    skipSpace();

                    if (at ("/>"))
                    {
                        i += 2;
                        break;
                    }

                    if (i < length && text[i] == '>')
                    {
                        ++i;
                        if ((int) open.size() >= maxDepth)
                            return false;
                        open.push_back (name);
                        break;
                    }

                    // An attribute, set apart by whitespace: name = "value".
                    if (i == beforeSpace || i >= length || ! isNameStart (text[i]))
                        return false;
                    const size_t attributeStart = i;
                    while (i < length && isNameChar (text[i]))
                        ++i;
                    if (! attributes.emplace (text + attributeStart, i - attributeStart).second)
                        return false;
                    skipSpace();
                    if (i >= length || text[i] != '=')
                        return false;
                    ++i;
                    skipSpace();
                    if (i >= length || (text[i] != '"' && text[i] != '\''))
                        return false;

                    const char quote = text[i++];
                    while (i < length && text[i] != quote)
                    {
                        if (text[i] == '<' || text[i] == 0)
                            return false;
                        if (text[i] != '&')
                            ++i;
                        else if (! skipReference (text, length, i))
                            return false;
                    }
                    if (i >= length)
                        return false;
                    ++i;
                }
            }
            else if (open.empty())
            {
                // Around the root: whitespace; after it, NULs too.
                if (! (isSpace (c) || (rootSeen && c == 0)))
                    return false;
                ++i;
            }
            else if (c == '&')
            {
                if (! skipReference (text, length, i))
                    return false;
            }
            else if (c == 0)
            {
                return false;
            }
            else
            {
                ++i;
            }
        }

        return rootSeen && open.empty();
    }

    // Whether every attribute that the restore reads as a number can be read:
    // JUCE's number reader gathers an exponent in an int, which a long one
    // overflows. Those are the window scale and each child's "value" (the
    // value-tree state reads it from any child naming a parameter), looked at
    // as the reader will see them, references decoded. Free text ("ui", "eng"
    // and anything else) is never read as a number, so a hash such as
    // "3e81234" in it is only text.
    bool numbersFit (const juce::XmlElement& root)
    {
        const auto fits = [] (const juce::XmlElement& element, const char* name)
        {
            const auto text = element.getStringAttribute (name);
            return exponentsFit (text.toRawUTF8(), text.getNumBytesAsUTF8());
        };

        if (! fits (root, "winScale"))
            return false;

        for (const auto* child : root.getChildIterator())
            if (! fits (*child, "value"))
                return false;

        return true;
    }

    std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > ShellProcessor::maxStateSize)
            return {};

        const auto* bytes = static_cast<const uint8_t*> (data);

        if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
            return {};

        const auto length = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
        if (length <= 0)
            return {};

        const auto available = (size_t) sizeInBytes - 8;
        const auto textLength = juce::jmin ((size_t) length, available);
        const auto* textStart = reinterpret_cast<const char*> (bytes + 8);

        // NULs may pad the text after its root: isPlainXml places them.
        if (! isAcceptableUntrustedText (textStart, textLength, (size_t) ShellProcessor::maxStateSize, NulBytes::placedByTheCaller)
            || ! isPlainXml (textStart, textLength, maxStateNesting))
            return {};

        auto xml = juce::parseXML (juce::String::fromUTF8 (textStart, (int) textLength));
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("TQPLUGIN") || ! numbersFit (*xml))
            return {};

        xml->setTagName ("TQPLUGIN");
        return xml;
    }
} // namespace

void ShellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();

    // The values as they are now: a plugin format may set a parameter without
    // JUCE's notifications (the LV2 entry point takes the host's ports on the
    // audio thread, where those would lock), which the value tree then misses.
    for (size_t i = 0; i < config.params.size() && i < paramValues.size(); ++i)
        if (auto child = tree.getChildWithProperty ("id", config.params[i].id); child.isValid() && paramValues[i] != nullptr)
            child.setProperty ("value", paramValues[i]->load(), nullptr);

    {
        const juce::ScopedLock lock (uiLock);
        tree.setProperty ("ui", uiText, nullptr);
    }

    if (const auto scale = winScale.load(); scale > 0.0)
        tree.setProperty ("winScale", scale, nullptr);

    tree.setProperty ("eng", engine->saveState(), nullptr);

    destData.reset();
    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void ShellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool ShellProcessor::restoreState (const void* data, int sizeInBytes)
{
    auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return false;

    {
        const juce::ScopedLock lock (uiLock);
        uiText = tree.getProperty ("ui").toString().substring (0, maxUiTextLength);
    }

    // Taken as stored: a scale the editor cannot open at is one it ignores
    // (it then fits the display), not one it should stretch to its limits.
    if (tree.hasProperty ("winScale"))
        if (const auto scale = (double) tree.getProperty ("winScale"); std::isfinite (scale) && scale > 0.0)
            winScale.exchange (scale);

    engine->restoreState (tree.getProperty ("eng").toString());

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto current = ranged->convertFrom0to1 (ranged->getValue());
        auto child = tree.getChildWithProperty ("id", ranged->paramID);

        // The value tree gives a parameter without a stored child its default;
        // a state that does not mention a parameter must leave it as it is.
        if (! child.isValid())
        {
            child = juce::ValueTree ("PARAM");
            child.setProperty ("id", ranged->paramID, nullptr);
            child.setProperty ("value", current, nullptr);
            tree.appendChild (child, nullptr);
        }
        // The range clamps what is too large or small, but not what is no number.
        else if (child.hasProperty ("value") && ! std::isfinite ((double) child.getProperty ("value")))
        {
            child.setProperty ("value", current, nullptr);
        }
    }

    parameters.replaceState (tree);
    ++stateGeneration;
    return true;
}

} // namespace tq
