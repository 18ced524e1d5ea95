#pragma once

namespace sat
{

/** Automatic gain and heat. Follows the loudness of the untouched input and
    of the processed signal (400 ms), glides a gain that brings the processed
    level back to the input's (100 ms, limited to 0.05..40) and reports by how
    many dB the processing is quieter than the input. */
class AutoGain
{
public:
    /** Forgets the measured levels and returns the gain to unity. */
    void reset();

    /** reset(), and no heat either. */
    void clear();

    /** Measures a piece of n samples (the dry input of both channels and the
        summed energy of the wet pair) and applies the gain to the wet pair,
        ramped across the piece. */
    void apply (const double* dryL, const double* dryR, double wetEnergy,
                double* left, double* right, int n, double sampleRate, bool enabled);

    double gain() const { return ag; }
    double heat() const { return heatDb; }

private:
    double ag = 1.0;
    double msIn = 0.0;
    double msWet = 0.0;
    double heatDb = 0.0;
};

} // namespace sat
