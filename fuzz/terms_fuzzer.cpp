// Differential fuzzing of the terms: a random walk of sums through three
// terms, each kept beside the tests' model of its value, and compared
// with it after every step. The walk adds, as the program does, two terms of
// the same number of digits or one apart, again and again, into the third
// term's buffer or into the shorter one's own, so the terms grow through their
// buffers' doublings and sums land in buffers that held other numbers; or puts
// a new number, from runs of digits, in place of a term.
//
// The input: a step is two bytes. The first says which step and which terms;
// the second which kernel adds and how many times a sum repeats, or how long
// the new number is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "kernels.hpp"
#include "limb_model.hpp"
#include "terms.hpp"

namespace {

// Past this many digits the walk stops growing a term, so that a run spends
// its time on many walks rather than a few long additions; 5000 digits cross
// the buffers' doubling up to 8192 places.
constexpr std::size_t kLongest = 5000;

constexpr std::size_t kTerms = 3;

// A step of the walk, kept to report a finding: term `to` made the sum of
// terms `from` and `with` by `kernel`, or, where `number` is set, a new number.
struct Step {
    std::size_t to, from, with;
    kernels::Kernel kernel;
    std::string number;
};

struct Walk {
    std::vector<terms::Term> terms;
    std::array<model::Limbs, kTerms> values;
    std::vector<Step> steps;
};

std::string describe(const std::vector<Step>& steps) {
    std::string lines;
    for (const Step& step : steps) {
        lines += "  term " + std::to_string(step.to) + " = " +
                 (step.number.empty() ? "term " + std::to_string(step.from) + " + term " +
                                            std::to_string(step.with) + " (" +
                                            std::string(kernels::name(step.kernel)) + ")\n"
                                      : step.number + "\n");
    }
    return lines;
}

std::size_t digitCount(const terms::Term& term) {
    return term.withSpace().size() - 1;
}

void expectModel(const Walk& walk, std::size_t which) {
    const std::string expected = model::toDecimal(walk.values[which]) + " ";
    if (walk.terms[which].withSpace() != expected) {
        fuzz::fail("term " + std::to_string(which) + " is\n  " +
                   std::string(walk.terms[which].withSpace()) + "\nwhere the model has\n  " +
                   expected + "\nafter the steps\n" + describe(walk.steps));
    }
}

// A number of at most `length` digits, from runs, without leading zeros; of
// exactly `length` digits where `whole`.
std::string numberFrom(fuzz::Bytes& bytes, std::size_t length, bool whole) {
    std::string digits(length, '0');
    fuzz::fillDigits(bytes, digits);
    if (whole && digits[0] == '0') {
        digits[0] = '1';
    }
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

std::vector<kernels::Kernel> kernelsHere() {
    std::vector<kernels::Kernel> here;
    for (const kernels::Kernel kernel : kernels::kAllKernels) {
        if (kernels::runsHere(kernel)) {
            here.push_back(kernel);
        }
    }
    return here;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<kernels::Kernel> kernelsRunning = kernelsHere();
    fuzz::Bytes bytes(data, size);
    Walk walk;
    for (const std::string_view start : {"0", "1", "1"}) {
        walk.terms.emplace_back(start);
        walk.values[walk.terms.size() - 1] = model::fromDecimal(start);
    }

    while (!bytes.empty()) {
        const std::uint8_t step = bytes.next();
        const std::uint8_t detail = bytes.next();
        std::size_t to = step % kTerms;
        const bool variant = (step & 0x40) != 0;
        if ((step & 0x80) != 0) {
            // Sums as in the series, of the two terms other than `to`, the
            // shorter first, into `to` (and the next into the shorter one's
            // buffer), or, for the variant, into the shorter one itself.
            const kernels::Kernel kernel = kernelsRunning[detail % kernelsRunning.size()];
            const unsigned repeats = 1 + (detail >> 3);
            for (unsigned k = 0; k < repeats; ++k) {
                std::size_t from = (to + 1) % kTerms;
                std::size_t with = (to + 2) % kTerms;
                if (digitCount(walk.terms[from]) > digitCount(walk.terms[with])) {
                    std::swap(from, with);
                }
                if (digitCount(walk.terms[with]) > digitCount(walk.terms[from]) + 1 ||
                    digitCount(walk.terms[with]) >= kLongest) {
                    break;
                }
                const std::size_t into = variant ? from : to;
                walk.steps.push_back({into, from, with, kernel, {}});
                walk.terms[into].formSum(walk.terms[from], walk.terms[with],
                                         kernels::adder(kernel));
                walk.values[into] = model::add(walk.values[from], walk.values[with]);
                for (std::size_t which = 0; which < kTerms; ++which) {
                    expectModel(walk, which);
                }
                to = variant ? to : from;
            }
        } else {
            // A new number in place of term `to`: of up to 8 * detail + 1
            // digits, or, for the variant, of as many as the next term has.
            const std::size_t length =
                variant ? digitCount(walk.terms[(to + 1) % kTerms]) : 8 * std::size_t{detail} + 1;
            const std::string number = numberFrom(bytes, length, variant);
            walk.steps.push_back({to, to, to, kernels::Kernel::plain, number});
            walk.terms[to] = terms::Term(number);
            walk.values[to] = model::fromDecimal(number);
            expectModel(walk, to);
        }
    }
    return 0;
}
