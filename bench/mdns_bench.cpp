// Reading a compressed mDNS answer of 12 records (4 services: PTR, SRV and TXT each) with our packet reader,
// beside glibc's libresolv on the same bytes: ns_initparse, then ns_parserr for every record and
// ns_name_uncompress for every name inside record data (PTR and SRV targets), the names we decode too.
#include "mdns/packet_reader.hpp"
#include "mdns/packet_writer.hpp"
#include "mdns/service_info.hpp"

#include <arpa/nameser.h>
#include <benchmark/benchmark.h>
#include <resolv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::mdns;

// Built on the first call and kept in a static. Both benchmarks ask for it before their timed
// loops, so building and checking the packet is never timed.
const std::vector<uint8_t>& answer() {
    static const std::vector<uint8_t> bytes = [] {
        PacketWriter w(0, wire::FLAG_RESPONSE | wire::FLAG_AUTHORITATIVE, wire::MAX_PACKET);
        std::vector<ServiceInfo> services;
        for (int i = 0; i < 4; ++i) {
            auto info = ServiceInfo::make("_tezgaro-pos._tcp.local.", "Tezgaro-POS-Master-kasa" + std::to_string(i),
                                          "KASA-" + std::to_string(i) + ".local.", {}, 5984,
                                          {{"role", "master"}, {"backend", "dorvikdb"}});
            services.push_back(std::move(*info));
        }
        // The 4 PTR records go into the answer section, the 4 SRV and 4 TXT records into the
        // additional one. The check below therefore adds both counts to reach 12, and the
        // libresolv loop walks both ns_s_an and ns_s_ar.
        for (const auto& s : services) w.add_answer(s.ptr_record(wire::OTHER_RECORD_TTL));
        for (const auto& s : services) {
            w.add_additional(s.srv_record(wire::OTHER_RECORD_TTL));
            w.add_additional(s.txt_record(wire::OTHER_RECORD_TTL));
        }
        auto out = std::move(w).finish();
        Message check;
        // Stops the run if our own reader fails or finds another number of records, since the
        // timings would then describe a different workload.
        if (read_message(out, check) != WireError::none || check.answers.size() + check.additionals.size() != 12) {
            std::fprintf(stderr, "bench_mdns: the answer did not come out as 12 records\n");
            std::abort();
        }
        return out;
    }();
    return bytes;
}

void BM_ReadAnswer12_ours(benchmark::State& state) {
    const auto& bytes = answer();
    // Declared outside the loop, so every pass reads into the same Message, which still holds the
    // previous result.
    Message m;
    for (auto _ : state) {
        const auto error = read_message(bytes, m);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(m.additionals.data());
    }
}

void BM_ReadAnswer12_libresolv(benchmark::State& state) {
    const auto& bytes = answer();
    const uint8_t* eom = bytes.data() + bytes.size();
    char name[NS_MAXDNAME];
    for (auto _ : state) {
        // Parsed afresh in each pass, so the cost of ns_initparse is part of the figure.
        ns_msg handle;
        if (ns_initparse(bytes.data(), static_cast<int>(bytes.size()), &handle) != 0) {
            state.SkipWithError("ns_initparse refused the answer");
            return;
        }
        size_t names = 0;
        for (ns_sect section : {ns_s_an, ns_s_ar}) {
            for (int i = 0; i < ns_msg_count(handle, section); ++i) {
                ns_rr rr;
                if (ns_parserr(&handle, section, i, &rr) != 0) {
                    state.SkipWithError("ns_parserr refused a record");
                    return;
                }
                // Points into the original packet, so compression pointers inside the data can be
                // followed from bytes.data().
                const uint8_t* data = ns_rr_rdata(rr);
                if (ns_rr_type(rr) == ns_t_ptr) {
                    // ns_name_uncompress returns -1 on failure, so only decoded names are counted:
                    // 4 PTR and 4 SRV targets give 8.
                    names += ns_name_uncompress(bytes.data(), eom, data, name, sizeof name) > 0;
                } else if (ns_rr_type(rr) == ns_t_srv) {
                    // SRV data starts with priority, weight and port, two bytes each, so the
                    // target name begins at offset 6.
                    names += ns_name_uncompress(bytes.data(), eom, data + 6, name, sizeof name) > 0;
                }
                benchmark::DoNotOptimize(rr.name);
            }
        }
        benchmark::DoNotOptimize(names);
    }
}

BENCHMARK(BM_ReadAnswer12_ours);
BENCHMARK(BM_ReadAnswer12_libresolv);

}  // namespace

BENCHMARK_MAIN();
