// A MIDI service for tests: sources are scripted, deliveries and notifications are
// played by the test (on its own thread, standing in for the service's thread).
#pragma once

#include "Varn/midi/MidiBackend.hpp"

#include <map>
#include <memory>

namespace varn::test {

// Scripts a MIDI service that a test and the code under test share through one FakeMidiService:
// the test fills in sources and failures, and the backend answers from them and records what was
// asked. Setup runs in a fixed order. createClient stores the notification handler,
// createInputPort needs the client it returned and stores the read handler, and connectSource
// needs the port number from that. After this, a test calls notify or deliver, which run the
// stored handlers directly on the calling thread.
struct FakeMidiService {
    struct Source {
        uint32_t endpoint = 0;
        std::optional<int32_t> uniqueID;
        std::optional<std::string> displayName;
        std::optional<std::string> name;
        std::optional<std::string> manufacturer;
    };

    std::vector<Source> sources;
    bool failClient = false;
    bool failPort = false;
    std::string error = "MIDI unavailable — no sequencer";
    std::vector<uint32_t> refuse;  // endpoints whose connection fails

    MidiBackend::NotificationHandler notify;
    MidiBackend::ReadHandler read;
    std::optional<uint32_t> connected;
    int connectCalls = 0;
    int disconnectCalls = 0;
    int clientCalls = 0;

    void addSource(uint32_t endpoint, int32_t id, std::string display, std::optional<std::string> maker = std::nullopt)
    {
        sources.push_back({endpoint, id, std::move(display), std::nullopt, std::move(maker)});
    }
    void deliver(std::vector<std::vector<uint8_t>> packets)
    {
        // All packets go into one list and reach the handler in a single call, so a test can split
        // a message across packets. Without a stored read handler the delivery is dropped; whether
        // a source is connected plays no part.
        MidiPacketList list;
        for (auto& p : packets) list.push_back({0, std::move(p)});
        if (read) read(list);
    }
};

class FakeMidiBackend final : public MidiBackend {
public:
    explicit FakeMidiBackend(std::shared_ptr<FakeMidiService> service) : s_(std::move(service)) {}

    uint32_t createClient(const std::string&, NotificationHandler notify) override
    {
        ++s_->clientCalls;
        // The attempt is counted before it can fail, so tests can count retries.
        if (s_->failClient) return 0;
        s_->notify = std::move(notify);
        return 7;
    }
    uint32_t createInputPort(uint32_t client, const std::string&, ReadHandler read) override
    {
        if (s_->failPort || client == 0) return 0;
        s_->read = std::move(read);
        return 9;
    }
    int numberOfSources() override { return int(s_->sources.size()); }
    uint32_t source(int index) override { return s_->sources.at(size_t(index)).endpoint; }
    std::optional<int32_t> uniqueID(uint32_t endpoint) override { return find(endpoint).uniqueID; }
    std::optional<std::string> displayName(uint32_t endpoint) override { return find(endpoint).displayName; }
    std::optional<std::string> name(uint32_t endpoint) override { return find(endpoint).name; }
    std::optional<std::string> manufacturer(uint32_t endpoint) override { return find(endpoint).manufacturer; }
    int connectSource(uint32_t port, uint32_t endpoint) override
    {
        ++s_->connectCalls;
        // Only the number handed out by createInputPort is accepted, so a caller that mixes up
        // port and client gets an error.
        if (port != 9) return -1;
        for (uint32_t r : s_->refuse)
            if (r == endpoint) return -1;
        s_->connected = endpoint;
        return 0;
    }
    void disconnectSource(uint32_t, uint32_t endpoint) override
    {
        ++s_->disconnectCalls;
        // Disconnecting an old source after a new one was connected must not clear the new
        // connection.
        if (s_->connected == endpoint) s_->connected.reset();
    }
    std::string lastError() const override { return s_->error; }

private:
    const FakeMidiService::Source& find(uint32_t endpoint) const
    {
        for (const auto& src : s_->sources)
            if (src.endpoint == endpoint) return src;
        // An unknown endpoint yields a source with every property unset. It is static because the
        // function returns a reference.
        static const FakeMidiService::Source none;
        return none;
    }

    std::shared_ptr<FakeMidiService> s_;
};

}  // namespace varn::test
