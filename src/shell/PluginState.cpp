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

    parameters.replaceState (tree);
    ++stateGeneration;
}

} // namespace tq
