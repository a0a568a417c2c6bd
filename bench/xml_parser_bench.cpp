// How long the upload answer parser takes against a bare expat pass over the
// same bytes (the baseline: no handlers, no tree), on a wide answer (100,000
// distinct names under one element) and a deep one (containers nested 500
// levels, many times over); then whether its cost per byte stays flat for wide
// answers of 1, 8 and 64 MiB.
//
//   build/bench/orva_bench_xml_parser [runs]
#include <expat.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "OrvaUrlStuff/OrvaNSXmlParser.h"
#include "BestOf.h"

using orva::bench::bestOf;

namespace {

using orva::Data;

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

// Distinct leaf names under the response element until the text reaches `size` bytes.
Data wideAnswer(std::size_t names, std::size_t size = 0) {
    std::string xml = "<?xml version=\"1.0\"?>\n<response><status>OK</status><message>wide</message>";
    for (std::size_t i = 0; i < names || xml.size() < size; ++i) {
        const std::string name = "field" + std::to_string(i);
        xml += "<" + name + ">value " + std::to_string(i) + "</" + name + ">\n";
    }
    xml += "</response>\n";
    return bytesOf(xml);
}

// Repeated image blocks, each holding key containers nested `depth` levels deep.
Data deepAnswer(std::size_t blocks, std::size_t depth) {
    std::string block = "<image>";
    for (std::size_t i = 0; i < depth; ++i) block += "<key><name>level" + std::to_string(i) + "</name>";
    for (std::size_t i = 0; i < depth; ++i) block += "</key>";
    block += "</image>\n";
    std::string xml = "<?xml version=\"1.0\"?>\n<response><status>OK</status>";
    for (std::size_t i = 0; i < blocks; ++i) xml += block;
    xml += "</response>\n";
    return bytesOf(xml);
}


void bareExpat(const Data& bytes) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (XML_Parse(parser, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), XML_TRUE) !=
        XML_STATUS_OK) {
        std::fprintf(stderr, "baseline parse failed: %s\n", XML_ErrorString(XML_GetErrorCode(parser)));
        std::exit(1);
    }
    XML_ParserFree(parser);
}

void ourParser(const Data& bytes) {
    orva::OrvaNSXmlParser parser{std::span<const std::uint8_t>(bytes)};
    if (!parser.parse() || !parser.mDictionary()) {
        std::fprintf(stderr, "parse failed: %s\n",
                     parser.parserError() ? parser.parserError()->description.c_str() : "no result");
        std::exit(1);
    }
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void compare(const char* name, const Data& bytes, int runs) {
    const double baseline = bestOf(runs, [&] { bareExpat(bytes); });
    const double ours = bestOf(runs, [&] { ourParser(bytes); });
    std::printf("%-34s %8.2f MiB  expat %9.1f ms  parser %9.1f ms  ratio %5.2fx (goal <= 5x)\n", name,
                static_cast<double>(bytes.size()) / (1 << 20), baseline, ours, ours / baseline);
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    compare("wide answer, 100,000 names", wideAnswer(100000), runs);
    compare("deep answer, 2,000 x 500 levels", deepAnswer(2000, 500), runs);

    std::printf("\nlinearity on wide answers (cost per MiB against the 1 MiB answer):\n");
    double firstPerMiB = 0;
    for (std::size_t mib : {1u, 8u, 64u}) {
        const Data bytes = wideAnswer(0, mib << 20);
        const double before = peakMiB();
        const double baseline = bestOf(runs, [&] { bareExpat(bytes); });
        const double ours = bestOf(runs, [&] { ourParser(bytes); });
        const double perMiB = ours / static_cast<double>(mib);
        if (firstPerMiB == 0) firstPerMiB = perMiB;
        std::printf("%3zu MiB: expat %9.1f ms  parser %9.1f ms  ratio %5.2fx  per MiB %6.1f ms (%4.2fx of 1 MiB)"
                    "  peak memory above the input %5.0f MiB\n",
                    mib, baseline, ours, ours / baseline, perMiB, perMiB / firstPerMiB, peakMiB() - before);
    }
    return 0;
}
