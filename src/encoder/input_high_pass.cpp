#include "encoder/input_high_pass.h"

namespace kt46va {

namespace {

// Pole-zero high-pass, y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2].
// The single-precision numerator does not sum to zero, which leaves a DC gain of about 0.01.
constexpr float InputFilterNumerator[3] = {0.9272743463516235f, -1.8544940948486328f,
                                           0.9272743463516235f};
constexpr float InputFilterDenominator[3] = {1.0f, 1.9059464931488037f, -0.9114024043083191f};

}  // namespace

// A fixed sequence of tiny values of mixed sign, so that digital silence reaches the
// analysis as a faint signal rather than exact zeros. Entries 0-4, 28 and 79 are fixed
// values of the codec; the others were drawn once from a seeded generator, magnitudes
// log-uniform in 1e-18 ... 1e-15, with signs that make 28 of the first 80 entries positive.
// Entry 28 holds the largest magnitude of the table.
const double InputDitherTable[kInputDitherLength] = {
    3.0194e-17,   7.8161e-17,  5.989e-17,   -1.18e-18,   -2.341e-18,  -1.8110e-18, -9.0781e-18,
    1.0099e-16,   -3.2614e-18, 2.6697e-16,  -1.5069e-17, 9.6645e-16,  -4.1327e-18, -1.3461e-16,
    -5.2025e-18,  -5.9389e-18, -1.3035e-18, 3.6108e-17,  -2.3110e-18, -3.5926e-16, -7.8273e-18,
    -1.4547e-18,  -8.6003e-17, -2.9965e-17, -7.4540e-18, 2.5917e-17,  -6.3813e-18, -3.2023e-18,
    1.324298e-15, 2.5811e-16,  6.7553e-16,  -2.4208e-17, 8.2977e-17,  1.1838e-18,  -4.8033e-18,
    -3.3701e-18,  7.3038e-18,  3.0617e-18,  1.8142e-16,  -5.8890e-16, -1.3173e-18, -2.0464e-18,
    1.4268e-18,   3.5038e-18,  -1.5156e-17, -3.7841e-18, -3.0958e-18, 5.3712e-18,  -5.9290e-17,
    -2.0925e-18,  -7.4535e-17, -2.1661e-18, -6.6192e-16, 1.9961e-16,  1.1703e-18,  -1.4726e-18,
    4.4152e-17,   -2.8873e-18, -1.0617e-17, -2.7955e-16, -1.2600e-17, -8.9895e-16, -1.2419e-16,
    1.1633e-17,   4.8414e-18,  -2.7033e-18, -1.1949e-17, 9.6215e-16,  -3.7054e-16, -4.5995e-16,
    -6.1711e-16,  -3.3928e-18, 1.1859e-17,  2.3916e-16,  -5.7046e-16, -6.5245e-17, 7.9461e-17,
    -8.0282e-18,  -2.7603e-18, -6.0493e-17, -2.6694e-18, -1.7908e-17, -4.1095e-17, -1.9750e-17,
    -9.3763e-16,  -4.6075e-16, -3.6166e-16, -5.6656e-18, -1.3726e-17, 8.8744e-17,  1.9693e-16,
    1.7157e-18,   -5.9736e-18, -2.9726e-18, -2.2948e-16, 3.1467e-18,  -8.7856e-18, -9.3369e-17,
    1.3647e-17,   -1.2276e-17, -2.7222e-16, 3.9034e-18,  2.8068e-18,  1.6692e-18,  4.0911e-18,
    2.9188e-17,   3.1875e-16,  -1.8310e-18, 6.2217e-16,  -5.9545e-18, 1.1769e-18,  -2.8409e-18,
    4.1364e-16,   2.6209e-18,  4.5617e-17,  1.3104e-16,  -2.7173e-16, -1.7498e-18, -1.1158e-16,
    -2.4436e-16,  9.7381e-16,  2.8922e-17,  -1.9673e-18, -1.1370e-16, -4.8981e-18, 7.8632e-18,
    -2.6918e-17,  -1.0315e-16, 9.3040e-16,  -4.4956e-16, -2.5280e-16, 4.4053e-16,  2.2965e-16,
    -9.8772e-18,  4.1691e-17,  -8.7650e-17, 9.0066e-17,  -2.3988e-17, -6.0022e-17, -8.6996e-17,
    -2.7909e-16,  -1.6958e-16, 5.1890e-16,  -1.6426e-17, -4.6766e-17, -7.6784e-17, -6.4781e-16,
    9.1068e-16,   -1.3042e-18, -3.5467e-17, 4.2671e-17,  4.1976e-16,  -4.6625e-16, -3.7954e-17,
    -7.2607e-17,  -1.8804e-16, -3.6571e-16, -1.0090e-17, -2.7235e-17, -4.3162e-18, -1.1722e-16,
    -2.8751e-18,  6.9792e-16,  1.1528e-16,  -2.3028e-18, -4.0022e-17, 9.1103e-16,  -2.1967e-16,
    -1.2774e-16,  -1.5230e-16, -1.4358e-17, 1.1281e-17,  -2.5119e-18, -1.6654e-16, 1.0736e-18,
    -1.0496e-17,  7.6830e-18,  -9.0189e-16, -8.0895e-18, -5.1965e-18, -2.8931e-16, -4.2951e-17,
    -6.0092e-17,  2.7149e-16,  -2.3577e-17, -1.3682e-17, 3.9617e-18,  -1.0965e-17, -2.9805e-16,
    -1.5227e-16,  -7.4285e-17, -1.5125e-17, -3.5470e-17, -4.2683e-18, -2.0451e-16, -2.8337e-18,
    -1.5166e-16,  -5.3925e-16, -1.0987e-17, -1.7526e-16, 2.7620e-16,  -5.4908e-17, 4.3600e-18,
    -5.9781e-17,  -4.4401e-18, -1.0349e-16, 7.8214e-16,  -1.0403e-16, -5.0288e-16, -5.8433e-18,
    -6.1457e-18,  9.9790e-18,  -4.7302e-17, -2.4599e-18, -3.0917e-16, -5.3680e-18, -3.1408e-18,
    9.5785e-18,   7.0282e-18,  8.0892e-18,  1.5542e-17,  -1.9134e-18, -2.8389e-18, -1.8365e-18,
    -5.1736e-16,  -3.4134e-18, -3.2257e-16, -8.0072e-16, -4.3744e-18, -9.6204e-18, -7.6778e-18,
    -1.1701e-18,  -2.1958e-18, -1.8583e-16, -4.7315e-17, -7.3764e-16, -2.0517e-18, 3.3580e-17,
    -1.2006e-17,  -6.1430e-17, -1.6553e-16, -8.5309e-16, 1.4248e-17,  3.9150e-18,  2.3196e-17,
    -1.3015e-18,  -7.4812e-16, 4.3698e-17,  -1.0017e-18, -1.3529e-17, -4.3860e-18, -8.2575e-17,
    -5.5494e-17,  -1.7333e-16, -1.1481e-18, 6.4251e-18,  2.1321e-16,  1.2923e-18,  -2.4178e-18,
    -5.4695e-17,  -1.3555e-17, -1.2141e-16, -6.7191e-17, 4.5269e-16,  -4.3773e-18, -1.3508e-17,
    -9.7512e-16,  7.8523e-18,  -4.8990e-16, -4.6652e-17, -9.9929e-17, 6.3709e-17,  1.2308e-18,
    -1.6584e-18,  -2.6730e-16, -3.7868e-16, -1.3736e-18, -1.3462e-16, -3.8035e-18, -1.3559e-18,
    -7.8452e-17,  -4.4576e-17, -2.7442e-17, -2.7781e-18, -3.1029e-18, -2.6659e-16, -4.2157e-17,
    6.8820e-18,   7.6402e-16,  -1.0233e-16, 1.9344e-18,  -2.7395e-16, 3.2401e-18,  2.5432e-16,
    -4.5230e-17,  1.3383e-16,  -3.1025e-18, -2.0229e-17, -1.1816e-17, 3.4953e-18,
};

void ResetInputHighPass(InputFilterMemory* memory) {
    memory->x1 = 0.0f;
    memory->x2 = 0.0f;
    memory->y1 = 0.0f;
    memory->y2 = 0.0f;
}

void InputHighPassFilter(InputFilterMemory* memory, float* signal, int count) {
    const double b0 = InputFilterNumerator[0];
    const double b1 = InputFilterNumerator[1];
    const double b2 = InputFilterNumerator[2];
    const double a1 = InputFilterDenominator[1];
    const double a2 = InputFilterDenominator[2];
    // The recursion waits on its own sum: the memory stays in registers (the output may not
    // be stored where the filter's memory is read back from), widened exactly to double.
    double x1 = memory->x1, x2 = memory->x2, y1 = memory->y1, y2 = memory->y2;
    for (int k = 0; k < count; ++k) {
        // The dithered input and the output are formed in double; only what is stored
        // (memory and output) is rounded to single precision.
        const double x = (double)signal[k] + InputDitherTable[k];
        const double y = (((b0 * x + b1 * x1) + a1 * y1) + a2 * y2) + b2 * x2;
        const float out = (float)y;
        x2 = x1;
        x1 = (float)x;
        y2 = y1;
        y1 = out;
        signal[k] = out;
    }
    memory->x1 = (float)x1;
    memory->x2 = (float)x2;
    memory->y1 = (float)y1;
    memory->y2 = (float)y2;
}

}  // namespace kt46va
