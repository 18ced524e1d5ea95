#include "ShellProcessor.h"

namespace tq
{

namespace
{
    constexpr uint32_t stateMagic = 0x21324356; // "VC2!" little-endian

    std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8)
            return {};

        const auto* bytes = static_cast<const uint8_t*> (data);

        if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
            return {};

        const auto length = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
        if (length <= 0)
            return {};

        const auto available = (size_t) sizeInBytes - 8;
        const auto textLength = juce::jmin ((size_t) length, available);
        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) textLength);

        auto xml = juce::parseXML (text);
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
    auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    {
        const juce::ScopedLock lock (uiLock);
        uiText = tree.getProperty ("ui").toString().substring (0, maxUiTextLength);
    }

    if (tree.hasProperty ("winScale"))
        winScale.exchange ((double) tree.getProperty ("winScale"));

    engine->restoreState (tree.getProperty ("eng").toString());

    // The value tree gives a parameter without a stored child its default;
    // a state that does not mention a parameter must leave it as it is.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || tree.getChildWithProperty ("id", ranged->paramID).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", ranged->paramID, nullptr);
        child.setProperty ("value", ranged->convertFrom0to1 (ranged->getValue()), nullptr);
        tree.appendChild (child, nullptr);
    }

    parameters.replaceState (tree);
    ++stateGeneration;
}

} // namespace tq
