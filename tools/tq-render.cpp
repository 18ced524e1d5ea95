// Renders a WAV file through the product's saturation engine, offline
// (tq-render --help).
#include "RenderOptions.h"
#include "RenderPipeline.h"

#include <iostream>

int main (int argc, char** argv)
{
    try
    {
        return tq::render::render (tq::render::parse (argc, argv));
    }
    catch (const tq::render::Failure& f)
    {
        std::cerr << "tq-render: " << f.message << std::endl;
        return f.code;
    }
}
