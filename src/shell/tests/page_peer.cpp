// The page's loopback peer for the window tests: answers every request with a small JSON body that any origin
// may read, prints its base URL and runs until its standard input closes.
#include <common/testing/http_stub.hpp>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    common::testing::StubServer stub([](const common::testing::StubRequest& request) {
        common::testing::StubReply reply;
        reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
        reply.body = "{\"peer\":\"stub\",\"target\":\"" +
            (request.target.find('"') == std::string::npos ? request.target : "") + "\"}";
        return reply;
    });
    std::printf("%s\n", stub.url().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "requests") {
            for (const auto& request : stub.lines()) std::printf("%s\n", request.c_str());
            std::printf("end\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
