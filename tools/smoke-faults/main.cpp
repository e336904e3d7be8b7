// smoke-faults: reads the report line of an optimised `Velkaro --smoke-test` on standard
// input and prints each of its failures that is a fault of the application, one per line;
// the timing ones, which a machine busy with other work breaks on its own, are left out.
// Status 0: no fault; 1: faults; 2: the input is not a report line.

#include "Detection/Lab/SmokeHealth.hpp"

#include <iostream>
#include <iterator>
#include <string>

int main() {
    const std::string line(std::istreambuf_iterator<char>(std::cin), {});
    const auto faults = velkaro::SmokeHealth::faults(line);
    if (!faults) {
        std::cerr << "smoke-faults: not a smoke report line: " << faults.error() << "\n";
        return 2;
    }
    for (const std::string& fault : *faults)
        std::cout << fault << "\n";
    return faults->empty() ? 0 : 1;
}
