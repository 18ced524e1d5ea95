#include "ShellProcessor.h"
#include "NumberScan.h"
#include "Utf8Scan.h"

#include <cmath>
#include <cstring>

namespace tq
{

namespace
{
    constexpr uint32_t stateMagic = 0x21324356; // "VC2!" little-endian

    // A state is two levels deep; anything far deeper is not one of ours, and
    // the XML parser recurses once per level.
    constexpr int maxStateNesting = 16;

    // Whether no element in the text opens inside more than `limit` others.
    // Conservative: whatever looks like an element start counts, even inside
    // comments or character data, so nothing deeper can slip through.
    bool nestingWithin (const char* text, size_t length, int limit)
    {
        int depth = 0;

        for (size_t i = 0; i < length; ++i)
        {
            if (text[i] != '<')
                continue;

            const auto next = i + 1 < length ? text[i + 1] : '\0';

            if (next == '/')
            {
                depth = juce::jmax (0, depth - 1);
                continue;
            }

            if (next == '?' || next == '!')
                continue;

            // An opening tag: find its end outside quoted attribute values.
            char quote = 0;
            char previous = 0;
            size_t j = i + 1;

            for (; j < length; ++j)
            {
                const auto c = text[j];

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }
                else if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                {
                    previous = c;
                }
            }

            if (previous != '/' && ++depth > limit)
                return false;

            i = j;
        }

        return true;
    }

    bool startsWith (const char* text, size_t length, size_t at, const char* prefix)
    {
        const auto n = std::strlen (prefix);
        return at + n <= length && std::memcmp (text + at, prefix, n) == 0;
    }

    // Whether no processing instruction ("<?...?>") is followed by text. Inside
    // an element, JUCE's XML reader skips whitespace, comments and instructions
    // to see what comes next; when that is text, it steps back to where it
    // began, finds an instruction it cannot take as text, and begins again, for
    // ever. So after every instruction, past whitespace (what the reader skips,
    // it knows more kinds), comments and instructions, must come a tag or the
    // end. Conservative: instructions anywhere count, even inside values.
    bool instructionsBeforeTags (const char* text, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
        {
            if (! startsWith (text, length, i, "<?"))
                continue;

            size_t j = i;
            for (;;)
            {
                if (startsWith (text, length, j, "<?") || startsWith (text, length, j, "<!--"))
                {
                    const bool instruction = text[j + 1] == '?';
                    const char* end = instruction ? "?>" : "-->";
                    size_t k = j + (instruction ? 2 : 4);
                    while (k < length && ! startsWith (text, length, k, end))
                        ++k;
                    if (k >= length)
                        return true; // unterminated: the reader runs out of text
                    j = k + std::strlen (end);
                }
                else if (j < length && (text[j] == ' ' || (text[j] >= '\t' && text[j] <= '\r')))
                {
                    ++j;
                }
                else
                {
                    break;
                }
            }

            if (j < length && text[j] != '<' && text[j] != 0)
                return false;

            i = j > i ? j - 1 : i;
        }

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

        // Only well-formed UTF-8 reaches JUCE's decoding (see isWellFormedUtf8):
        // what the checks look at is then what the parser reads.
        if (! isWellFormedUtf8 (textStart, textLength)
            || ! nestingWithin (textStart, textLength, maxStateNesting)
            || ! instructionsBeforeTags (textStart, textLength)
            || ! exponentsFit (textStart, textLength))
            return {};

        auto xml = juce::parseXML (juce::String::fromUTF8 (textStart, (int) textLength));
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("TQPLUGIN"))
            return {};

        xml->setTagName ("TQPLUGIN");
        return xml;
    }
} // namespace

void ShellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();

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

    if (tree.hasProperty ("winScale"))
        if (const auto scale = (double) tree.getProperty ("winScale"); std::isfinite (scale) && scale > 0.0)
            winScale.exchange (juce::jlimit (minWinScale, maxWinScale, scale));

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
