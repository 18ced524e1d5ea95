// Completes the LV2 bundle's description after JUCE 7.0.5 has written it:
//   tq-lv2-ttl BUNDLE_FOLDER
// dsp.ttl:
// - the plugin's class (Debian's JUCE writes only lv2:Plugin), and no empty
//   maintainer mailbox (JUCE writes <>, which readers resolve to the file);
// - the product's parameters become control input ports after JUCE's own
//   ports (numbers in shell/Lv2Ports.h), with their symbols (the parameter
//   IDs), names, ranges, defaults and units, a Bool one a toggle, in place
//   of JUCE's patch parameters (their definitions and patch:writable and
//   patch:readable go): hosts and tools that handle only ports (lv2apply,
//   jalv's command line) set them, and hosts keep and automate them as ports;
// - JUCE's event ports are named events_in and events_out (a parameter is
//   "out") and become optional: the entry point gives JUCE buffers of its own
//   when a host connects none.
// ui.ttl: the UI takes the host's ui:touch, to send the face's gestures.
// JUCE's text not being as expected fails the build, naming what is missing;
// a description already completed is left as it is.
#include "base/Config.h"
#include "shell/Lv2Ports.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>

namespace
{
std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw std::runtime_error ("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    if (! out.flush())
        throw std::runtime_error ("cannot write " + path);
}

void replaceOnce (std::string& text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    if (at == std::string::npos)
        throw std::runtime_error ("JUCE's description has no \"" + from + "\"");
    text.replace (at, from.size(), to);
}

// Erases from the first occurrence of start through the first end after it.
void eraseBlock (std::string& text, const std::string& start, const std::string& end)
{
    const auto from = text.find (start);
    const auto to = from == std::string::npos ? from : text.find (end, from + start.size());
    if (to == std::string::npos)
        throw std::runtime_error ("JUCE's description has no \"" + start + "...\"");
    text.erase (from, to + end.size() - from);
}

// The port whose symbol is given must have the given index.
void expectPort (const std::string& text, const std::string& symbol, uint32_t index)
{
    const auto at = text.find ("lv2:symbol \"" + symbol + "\" ;");
    const auto open = at == std::string::npos ? at : text.rfind ('[', at);
    const auto close = at == std::string::npos ? at : text.find (']', at);
    if (open == std::string::npos || close == std::string::npos)
        throw std::runtime_error ("JUCE's description has no port \"" + symbol + "\"");
    if (text.substr (open, close - open).find ("lv2:index " + std::to_string (index) + " ;") == std::string::npos)
        throw std::runtime_error ("JUCE's port \"" + symbol + "\" is not number " + std::to_string (index)
                                  + " (shell/Lv2Ports.h)");
}

std::string number (float value)
{
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.6f", (double) value);
    std::string text (buffer);
    while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.')
        text.pop_back();
    return text;
}

std::string quoted (const juce::String& s)
{
    std::string out = "\"";
    for (const char c : s.toStdString())
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool isSymbol (const juce::String& id)
{
    if (id.isEmpty() || juce::CharacterFunctions::isDigit (id[0]))
        return false;
    return id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

const char* lv2Unit (const juce::String& unit)
{
    struct Unit { const char* text; const char* lv2; };
    static const Unit known[] = { { "db", "units:db" }, { "%", "units:pc" }, { "hz", "units:hz" }, { "khz", "units:khz" },
                                  { "ms", "units:ms" }, { "s", "units:s" } };
    const auto u = unit.trim().toLowerCase();
    for (const auto& k : known)
        if (u == k.text)
            return k.lv2;
    return nullptr;
}

std::string controlPort (const tq::ParamSpec& spec, uint32_t index)
{
    if (! isSymbol (spec.id))
        throw std::runtime_error ("parameter ID \"" + spec.id.toStdString() + "\" is no LV2 symbol");

    std::ostringstream port;
    port << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
         << "\t\tlv2:index " << index << " ;\n"
         << "\t\tlv2:symbol \"" << spec.id << "\" ;\n"
         << "\t\tlv2:name " << quoted (spec.name) << " ;\n";

    switch (spec.kind)
    {
        case tq::ParamSpec::Bool:
            port << "\t\tlv2:default " << (spec.def > 0.5f ? "1.0" : "0.0") << " ;\n"
                 << "\t\tlv2:minimum 0.0 ;\n\t\tlv2:maximum 1.0 ;\n"
                 << "\t\tlv2:portProperty lv2:toggled ;\n";
            break;

        case tq::ParamSpec::Choice:
            port << "\t\tlv2:default " << number (spec.def) << " ;\n"
                 << "\t\tlv2:minimum " << number (spec.min) << " ;\n"
                 << "\t\tlv2:maximum " << number (spec.max) << " ;\n"
                 << "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n"
                 << "\t\tlv2:scalePoint ";
            for (int i = 0; i < spec.choices.size(); ++i)
                port << (i > 0 ? " , " : "") << "[ rdfs:label " << quoted (spec.choices[i]) << " ; rdf:value " << i << " ]";
            port << " ;\n";
            break;

        case tq::ParamSpec::Float:
        default:
            port << "\t\tlv2:default " << number (spec.def) << " ;\n"
                 << "\t\tlv2:minimum " << number (spec.min) << " ;\n"
                 << "\t\tlv2:maximum " << number (spec.max) << " ;\n";
            if (spec.mapping() == tq::ParamSpec::Log)
                port << "\t\tlv2:portProperty pprop:logarithmic ;\n";
            if (const auto* unit = lv2Unit (spec.unit))
                port << "\t\tunits:unit " << unit << " ;\n";
            break;
    }
    return port.str();
}

void completeDsp (std::string& text, const tq::Config& config)
{
    replaceOnce (text, "\ta lv2:Plugin ;\n", "\ta lv2:Plugin , lv2:DistortionPlugin ;\n");
    replaceOnce (text, "\t\tfoaf:mbox <> ;\n", "");

    for (const auto& spec : config.params)
        eraseBlock (text, "plug:" + spec.id.toStdString() + "\n\ta lv2:Parameter ;\n", " .\n\n");
    eraseBlock (text, "\tpatch:writable\n", " ;\n");
    eraseBlock (text, "\tpatch:readable\n", " ;\n");

    for (const auto& [direction, symbol, name] : { std::tuple { "Input", "in", "In" }, std::tuple { "Output", "out", "Out" } })
    {
        replaceOnce (text, std::string ("\t\ta lv2:") + direction + "Port , atom:AtomPort ;\n",
                     std::string ("\t\ta lv2:") + direction + "Port , atom:AtomPort ;\n\t\tlv2:portProperty lv2:connectionOptional ;\n");
        replaceOnce (text, std::string ("\t\tlv2:symbol \"") + symbol + "\" ;\n\t\tlv2:name \"" + name + "\" ;\n",
                     std::string ("\t\tlv2:symbol \"events_") + symbol + "\" ;\n\t\tlv2:name \"Events " + name + "\" ;\n");
    }

    using namespace tq::lv2;
    expectPort (text, "audio_in_1", 0);
    expectPort (text, "audio_out_2", 3);
    expectPort (text, "events_in", atomInPort);
    expectPort (text, "events_out", atomOutPort);
    expectPort (text, "latency", latencyPort);
    expectPort (text, "freeWheeling", freeWheelingPort);
    expectPort (text, "enabled", enabledPort);
    if (text.find ("lv2:index " + std::to_string (firstParamPort) + " ;") != std::string::npos)
        throw std::runtime_error ("JUCE's description has more ports than shell/Lv2Ports.h knows");

    std::string ports;
    for (size_t i = 0; i < config.params.size(); ++i)
        ports += "\t] , [\n" + controlPort (config.params[i], firstParamPort + (uint32_t) i);
    replaceOnce (text, "\t] ;\n\topts:supportedOption", ports + "\t] ;\n\topts:supportedOption");
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: tq-lv2-ttl BUNDLE_FOLDER\n");
        return 2;
    }

    const std::string bundle = argv[1];
    try
    {
        const auto config = tq::describePlugin();

        auto dsp = readFile (bundle + "/dsp.ttl");
        if (dsp.find ("lv2:DistortionPlugin") == std::string::npos)
        {
            completeDsp (dsp, config);
            writeFile (bundle + "/dsp.ttl", dsp);
        }

        auto ui = readFile (bundle + "/ui.ttl");
        if (ui.find ("ui:touch") == std::string::npos)
        {
            replaceOnce (ui, "\tlv2:optionalFeature\n\t\t", "\tlv2:optionalFeature\n\t\tui:touch ,\n\t\t");
            writeFile (bundle + "/ui.ttl", ui);
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "tq-lv2-ttl: %s/: %s\n", bundle.c_str(), e.what());
        return 1;
    }
    return 0;
}
