#include "exp2_exact.h"

#include <limits>

namespace resonator {
namespace exp2_exact {

// clang-format off
const double kScaledPowers[256] = {
    0x1.b800000000000p+8, 0x1.b93165e4bf468p+8, 0x1.ba639fc27c004p+8,
    0x1.bb96ae2c56c4dp+8, 0x1.bcca91b5d64a7p+8, 0x1.bdff4af2e7ac7p+8,
    0x1.bf34da77deb2cp+8, 0x1.c06b40d976190p+8, 0x1.c1a27eaccfd60p+8,
    0x1.c2da948775633p+8, 0x1.c41382ff5804dp+8, 0x1.c54d4aaad111dp+8,
    0x1.c687ec20a23c0p+8, 0x1.c7c367f7f5d88p+8, 0x1.c8ffbec85f28ap+8,
    0x1.ca3cf129daa23p+8, 0x1.cb7affb4ce392p+8, 0x1.ccb9eb0209a85p+8,
    0x1.cdf9b3aac6bb1p+8, 0x1.cf3a5a48a996dp+8, 0x1.d07bdf75c104ep+8,
    0x1.d1be43cc86bcap+8, 0x1.d30187e7dfad6p+8, 0x1.d445ac631c493p+8,
    0x1.d58ab1d9f8cf3p+8, 0x1.d6d098e89d968p+8, 0x1.d817622b9f597p+8,
    0x1.d95f0e3fff806p+8, 0x1.daa79dc32c6d8p+8, 0x1.dbf1115301c87p+8,
    0x1.dd3b698dc8c9bp+8, 0x1.de86a71238875p+8, 0x1.dfd2ca7f7640bp+8,
    0x1.e11fd47515ab2p+8, 0x1.e26dc593193eap+8, 0x1.e3bc9e79f2829p+8,
    0x1.e50c5fca825b2p+8, 0x1.e65d0a2619561p+8, 0x1.e7ae9e2e77f8cp+8,
    0x1.e9011c85cf0d8p+8, 0x1.ea5485cebff1dp+8, 0x1.eba8daac5ce42p+8,
    0x1.ecfe1bc229529p+8, 0x1.ee5449b41a294p+8, 0x1.efab652696210p+8,
    0x1.f1036ebe760ebp+8, 0x1.f25c672105322p+8, 0x1.f3b64ef401858p+8,
    0x1.f51126dd9c0d1p+8, 0x1.f66cef8479272p+8, 0x1.f7c9a98fb0dbdp+8,
    0x1.f92755a6cf2dap+8, 0x1.fa85f471d469cp+8, 0x1.fbe586993578fp+8,
    0x1.fd460cc5dc305p+8, 0x1.fea787a127a28p+8, 0x1.0004fbea7638ap+9,
    0x1.00b6af05ba8f4p+9, 0x1.0168dd77c12f8p+9, 0x1.021b879625b5cp+9,
    0x1.02ceadb6bf29ep+9, 0x1.0382502fa0282p+9, 0x1.04366f57170aep+9,
    0x1.04eb0b83ae13cp+9, 0x1.05a0250c2b956p+9, 0x1.0655bc47921d2p+9,
    0x1.070bd18d209cap+9, 0x1.07c2653452943p+9, 0x1.08797794e03c3p+9,
    0x1.09310906beaffp+9, 0x1.09e919e220173p+9, 0x1.0aa1aa7f73d13p+9,
    0x1.0b5abb37669eap+9, 0x1.0c144c62e2ccbp+9, 0x1.0cce5e5b105f7p+9,
    0x1.0d88f179553cdp+9, 0x1.0e44061755578p+9, 0x1.0eff9c8ef2da2p+9,
    0x1.0fbbb53a4e524p+9, 0x1.10785073c6dbfp+9, 0x1.11356e95fa4cdp+9,
    0x1.11f30ffbc5600p+9, 0x1.12b1350043e18p+9, 0x1.136fddfed0d9fp+9,
    0x1.142f0b5306bacp+9, 0x1.14eebd58bf89ep+9, 0x1.15aef46c150e2p+9,
    0x1.166fb0e960fb2p+9, 0x1.1730f32d3d1e3p+9, 0x1.17f2bb94838a3p+9,
    0x1.18b50a7c4ec4bp+9, 0x1.1977e041f9f27p+9, 0x1.1a3b3d4321043p+9,
    0x1.1aff21dda0e3cp+9, 0x1.1bc38e6f97a13p+9, 0x1.1c888357649fdp+9,
    0x1.1d4e00f3a8c3ap+9, 0x1.1e1407a3469edp+9, 0x1.1eda97c5629f8p+9,
    0x1.1fa1b1b9633cfp+9, 0x1.206955def125fp+9, 0x1.21318495f76e9p+9,
    0x1.21fa3e3ea3be1p+9, 0x1.22c38339667d5p+9, 0x1.238d53e6f3054p+9,
    0x1.2457b0a83fccep+9, 0x1.252299de86985p+9, 0x1.25ee0feb44a74p+9,
    0x1.26ba13303ae40p+9, 0x1.2786a40f6e122p+9, 0x1.2853c2eb26fdep+9,
    0x1.29217025f2ab3p+9, 0x1.29efac22a2854p+9, 0x1.2abe77444c8dap+9,
    0x1.2b8dd1ee4b8c5p+9, 0x1.2c5dbc843f3f2p+9, 0x1.2d2e376a0c89ap+9,
    0x1.2dff4303dda55p+9, 0x1.2ed0dfb622517p+9, 0x1.2fa30de59003ap+9,
    0x1.3075cdf72217ep+9, 0x1.314920501a016p+9, 0x1.321d0555ff7afp+9,
    0x1.32f17d6ea0b81p+9, 0x1.33c6890012957p+9, 0x1.349c2870b0ca7p+9,
    0x1.35725c271e19fp+9, 0x1.3649248a4483cp+9, 0x1.3720820155764p+9,
    0x1.37f874f3c9ff9p+9, 0x1.38d0fdc962ffcp+9, 0x1.39aa1cea295a4p+9,
    0x1.3a83d2be6e280p+9, 0x1.3b5e1faecae9dp+9, 0x1.3c39042421ba1p+9,
    0x1.3d1480879d7fcp+9, 0x1.3df09542b2208p+9, 0x1.3ecd42bf1cb36p+9,
    0x1.3faa8966e3b3fp+9, 0x1.408869a45734ep+9, 0x1.4166e3e211131p+9,
    0x1.4245f88af5290p+9, 0x1.4325a80a31822p+9, 0x1.4405f2cb3e8e4p+9,
    0x1.44e6d939df550p+9, 0x1.45c85bc221aa0p+9, 0x1.46aa7ad05e607p+9,
    0x1.478d36d1397f6p+9, 0x1.48709031a275cp+9, 0x1.4954875ed44ecp+9,
    0x1.4a391cc655e67p+9, 0x1.4b1e50d5fa1e3p+9, 0x1.4c0423fbe0118p+9,
    0x1.4cea96a6734b1p+9, 0x1.4dd1a9446bf99p+9, 0x1.4eb95c44cf250p+9,
    0x1.4fa1b016eee43p+9, 0x1.508aa52a6a91fp+9, 0x1.51743bef2f02cp+9,
    0x1.525e74d576badp+9, 0x1.5349504dca23dp+9, 0x1.5434cec8ffc2cp+9,
    0x1.5520f0b83c6e8p+9, 0x1.560db68cf3862p+9, 0x1.56fb20b8e7273p+9,
    0x1.57e92fae28647p+9, 0x1.58d7e3df177cep+9, 0x1.59c73dbe64126p+9,
    0x1.5ab73dbf0d611p+9, 0x1.5ba7e45462765p+9, 0x1.5c9931f202685p+9,
    0x1.5d8b270bdc8dap+9, 0x1.5e7dc41630b4cp+9, 0x1.5f7109858f5c3p+9,
    0x1.6064f7ced9ea4p+9, 0x1.61598f6742e53p+9, 0x1.624ed0c44e2bcp+9,
    0x1.6344bc5bd12d7p+9, 0x1.643b52a3f3232p+9, 0x1.653294132d480p+9,
    0x1.662a81204b123p+9, 0x1.67231a426a6c1p+9, 0x1.681c5ff0fbed8p+9,
    0x1.691652a3c3151p+9, 0x1.6a10f2d2d681cp+9, 0x1.6b0c40f6a02c7p+9,
    0x1.6c083d87dda20p+9, 0x1.6d04e8ffa03d4p+9, 0x1.6e0243d74d610p+9,
    0x1.6f004e889eb28p+9, 0x1.6fff098da253dp+9, 0x1.70fe7560bb1e8p+9,
    0x1.71fe927ca0de9p+9, 0x1.72ff615c608d3p+9, 0x1.7400e27b5c8bfp+9,
    0x1.750316554ce03p+9, 0x1.7605fd663f6e4p+9, 0x1.7709982a98354p+9,
    0x1.780de71f118adp+9, 0x1.7912eac0bc570p+9, 0x1.7a18a38d00505p+9,
    0x1.7b1f12019c380p+9, 0x1.7c26369ca6167p+9, 0x1.7d2e11dc8b77fp+9,
    0x1.7e36a44011a91p+9, 0x1.7f3fee4655f3ep+9, 0x1.8049f06ecddcfp+9,
    0x1.8154ab3947608p+9, 0x1.82601f25e92fep+9, 0x1.836c4cb532ef2p+9,
    0x1.84793467fd729p+9, 0x1.8586d6bf7afd1p+9, 0x1.8695343d377ddp+9,
    0x1.87a44d6318ce8p+9, 0x1.88b422b35ef20p+9, 0x1.89c4b4b0a452cp+9,
    0x1.8ad603ddde01ap+9, 0x1.8be810be5bf4cp+9, 0x1.8cfadbd5c946bp+9,
    0x1.8e0e65a82c757p+9, 0x1.8f22aeb9e7a26p+9, 0x1.9037b78fb8d16p+9,
    0x1.914d80aeba28cp+9, 0x1.92640a9c62314p+9, 0x1.937b55de84164p+9,
    0x1.949362fb4fe5dp+9, 0x1.95ac327952d16p+9, 0x1.96c5c4df776e5p+9,
    0x1.97e01ab505f6bp+9, 0x1.98fb3481a48a6p+9, 0x1.9a1712cd57703p+9,
    0x1.9b33b62081573p+9, 0x1.9c511f03e3985p+9, 0x1.9d6f4e009e780p+9,
    0x1.9e8e43a03167fp+9, 0x1.9fae006c7b497p+9, 0x1.a0ce84efbaaf8p+9,
    0x1.a1efd1b48e211p+9, 0x1.a311e745f45c1p+9, 0x1.a434c62f4c97bp+9,
    0x1.a5586efc56c7bp+9, 0x1.a67ce23933df7p+9, 0x1.a7a2207266153p+9,
    0x1.a8c82a34d125ap+9, 0x1.a9ef000dba97ap+9, 0x1.ab16a28aca000p+9,
    0x1.ac3f123a0945ap+9, 0x1.ad684fa9e4e5cp+9, 0x1.ae925b692c383p+9,
    0x1.afbd360711b46p+9, 0x1.b0e8e0132b359p+9, 0x1.b2155a1d72406p+9,
    0x1.b342a4b64447ap+9, 0x1.b470c06e62f1dp+9, 0x1.b59fadd6f45ebp+9,
    0x1.b6cf6d81836cfp+9,
};
// clang-format on

namespace {

// Double-double arithmetic: a value hi + lo with |lo| <= ulp(hi) / 2. The
// algorithms are the classic error-free ones (Dekker, Knuth) and need
// exactly what the library's flags give: every operation rounded once to
// double, nothing fused, nothing kept wider.
struct DD {
    double hi;
    double lo;
};

constexpr double kSplitter = 134217729.0; // 2^27 + 1

DD FastTwoSum(double a, double b) { // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

DD TwoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

DD Split(double a) {
    const double c = kSplitter * a;
    const double hi = c - (c - a);
    return {hi, a - hi};
}

DD TwoProduct(double a, double b) {
    const double p = a * b;
    const DD x = Split(a);
    const DD y = Split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

// Relative errors at most 3u^2, 7u^2 and 3.5u^2 (u = 2^-53).
DD Add(DD a, DD b) {
    DD s = TwoSum(a.hi, b.hi);
    const DD t = TwoSum(a.lo, b.lo);
    s = FastTwoSum(s.hi, s.lo + t.hi);
    return FastTwoSum(s.hi, s.lo + t.lo);
}

DD Multiply(DD a, DD b) {
    const DD p = TwoProduct(a.hi, b.hi);
    return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

DD Divide(DD a, double b) {
    const double q = a.hi / b;
    const DD p = TwoProduct(q, b);
    return FastTwoSum(q, (((a.hi - p.hi) - p.lo) + a.lo) / b);
}

double FromBits(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// ln 2 as a double-double: 0x1.62e42fefa39efp-1 + 0x1.abc9e3b39803fp-56.
constexpr double kLn2Hi = kC1;
constexpr double kLn2Lo = 0x1.abc9e3b39803fp-56;
constexpr int kTerms = 24;
// The relative error bound the rounding to double is checked against
// (four times the one derived at Exp2Rounded).
constexpr double kBound = 0x1p-96;

// RN(2^y) for -160 <= y < 128, where 2^y is a normal double.
//
// y = n + g with n the nearest integer and |g| <= 1/2, both exact. 2^g =
// e^x, x = g ln 2 as a double-double (|x| <= 0.347) within 2 u^2 of its
// value, relative (ln 2's double-double, the rounding of its low part's
// product). The Taylor series to x^24/24! leaves out under 2^-120. Each term
// comes from the last by one double-double product and one division, so
// term i is within 11.5 i u^2 of its value, relative; over the series that
// is at most 11.5 u^2 |x| e^|x| < 5.7 u^2 absolute, and the 24 additions add
// 3 u^2 each of a sum below e^0.347 < 1.42: 108 u^2 in all. Against
// e^x >= 0.707 that is 153 u^2 < 2^-98.7, relative. Scaling by 2^n is exact.
double Exp2Rounded(double y, double* margin) {
    const double n = (y + 0x1.8p52) - 0x1.8p52;
    const double g = y - n;
    const DD product = TwoProduct(g, kLn2Hi);
    const DD x = FastTwoSum(product.hi, product.lo + g * kLn2Lo);
    DD term{1.0, 0.0};
    DD sum{1.0, 0.0};
    for (int i = 1; i <= kTerms; ++i) {
        term = Divide(Multiply(term, x), static_cast<double>(i));
        sum = Add(sum, term);
    }
    const double scale = FromBits(static_cast<uint64_t>(static_cast<int>(n) + 1023) << 52);
    const double hi = sum.hi * scale;
    const double lo = sum.lo * scale;
    if (margin != nullptr) {
        // hi is the double nearest to hi + lo; it is the one nearest to 2^y
        // unless a rounding boundary, half an ulp away on lo's side, lies
        // within the error bound.
        const uint64_t b = Bits(hi);
        const double half_up = (FromBits(b + 1) - hi) / 2;
        const double half_down = (hi - FromBits(b - 1)) / 2;
        const double distance = lo >= 0.0 ? half_up - lo : half_down + lo;
        *margin = distance / (kBound * hi);
    }
    return hi;
}

constexpr double kFreqFactor = 440.0;

} // namespace

float SlowFrequency(double y, double* margin) {
    if (margin != nullptr)
        *margin = std::numeric_limits<double>::infinity();
    if (y != y)
        return static_cast<float>(y);
    // From here 440 * 2^y >= 440 * 2^128 and overflows the float range;
    // below -160 it is under 2^-151, which rounds to +0.
    if (y >= 128.0)
        return std::numeric_limits<float>::infinity();
    if (y < -160.0)
        return 0.0f;
    return static_cast<float>(kFreqFactor * Exp2Rounded(y, margin));
}

} // namespace exp2_exact
} // namespace resonator
