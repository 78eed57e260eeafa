// The person detector's answers per frame of one replayed video, kept in a file so that a replay
// after a change to the decisions need not run the detector again. The file holds, per frame, the
// people found (boxes in rectangle space and scores), those a closer look around a tapped point
// found and the head candidates asked for. Written whole to a temporary file and renamed over the
// old one: replays sharing a file run side by side, and the last to end keeps what it saw. One
// thread at a time.
#pragma once

#include "Varn/vision/FrameAnalyzer.hpp"
#include "core/base/Format.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace varn::bench {

// The replay names the frame before handing it over; the engine analyses it before the next.
class DetectionCache {
public:
    // An empty path keeps the answers in memory only.
    explicit DetectionCache(std::string path) : path_(std::move(path))
    {
        if (path_.empty()) return;
        std::ifstream in(path_);
        if (!in) return;
        const auto j = nlohmann::json::parse(in, nullptr, false);
        if (j.is_discarded()) return;
        for (const auto& [key, people] : j["people"].items()) people_[std::stoi(key)] = peopleFrom(people);
        if (j.contains("around"))
            for (const auto& [key, people] : j["around"].items()) around_[key] = peopleFrom(people);
        for (const auto& [key, heads] : j["heads"].items()) {
            auto& list = heads_[key];
            for (const auto& h : heads)
                list.push_back({{h[0], h[1]}, h.size() > 2 ? std::optional<double>(h[2].get<double>()) : std::nullopt});
        }
    }
    ~DetectionCache() { save(); }
    void setFrame(int frame) { frame_ = frame; }
    std::vector<DetectedPerson> people(FrameAnalyzer* analyzer, const cv::Mat& bgr)
    {
        auto it = people_.find(frame_);
        if (it == people_.end()) {
            it = people_.emplace(frame_, analyzer->detectPeople(bgr)).first;
            dirty_ = true;
        }
        return freshIds(it->second);
    }
    std::vector<DetectedPerson> around(FrameAnalyzer& analyzer, const cv::Mat& bgr, double x, double y)
    {
        const std::string key = format("%d:%.6f,%.6f", frame_, x, y);
        auto it = around_.find(key);
        if (it == around_.end()) {
            it = around_.emplace(key, analyzer.detectPeopleAround(bgr, x, y)).first;
            dirty_ = true;
        }
        return freshIds(it->second);
    }
    std::vector<HeadCandidate> heads(FrameAnalyzer& analyzer, const vision::FrameView& frame,
                                     const std::vector<DetectedPerson>& people)
    {
        std::string key = std::to_string(frame_);
        for (const auto& p : people) key += format(":%.6f,%.6f", p.boundingBox.x, p.boundingBox.y);
        auto it = heads_.find(key);
        if (it == heads_.end()) {
            it = heads_.emplace(key, analyzer.headCandidates(frame, people)).first;
            dirty_ = true;
        }
        return it->second;
    }

private:
    static std::vector<DetectedPerson> freshIds(std::vector<DetectedPerson> people)
    {
        for (auto& p : people) p.id = Uuid::random();  // a fresh identifier per pass, as the detector's
        return people;
    }
    static std::vector<DetectedPerson> peopleFrom(const nlohmann::json& people)
    {
        std::vector<DetectedPerson> list;
        for (const auto& p : people) list.push_back({Uuid::random(), {p[0], p[1], p[2], p[3]}, p[4].get<float>()});
        return list;
    }
    static nlohmann::json peopleJson(const std::vector<DetectedPerson>& people)
    {
        auto list = nlohmann::json::array();
        for (const auto& p : people) {
            const auto& b = p.boundingBox;
            list.push_back({b.x, b.y, b.width, b.height, p.confidence});
        }
        return list;
    }

    // Written whole to a temporary file and renamed over the old one: views sharing the file
    // replay side by side, and the last to end keeps what it saw.
    void save() const
    {
        if (!dirty_ || path_.empty()) return;
        nlohmann::json j;
        j["people"] = nlohmann::json::object();
        j["heads"] = nlohmann::json::object();
        j["around"] = nlohmann::json::object();
        for (const auto& [frame, people] : people_) j["people"][std::to_string(frame)] = peopleJson(people);
        for (const auto& [key, people] : around_) j["around"][key] = peopleJson(people);
        for (const auto& [key, heads] : heads_) {
            auto& list = j["heads"][key] = nlohmann::json::array();
            for (const auto& h : heads) {
                nlohmann::json e = {h.point.x, h.point.y};
                if (h.widthN) e.push_back(*h.widthN);
                list.push_back(e);
            }
        }
        const std::string temporary = path_ + format(".%d.tmp", int(getpid()));
        std::ofstream(temporary) << j.dump();
        std::filesystem::rename(temporary, path_);
    }

    std::string path_;
    int frame_ = 0;
    bool dirty_ = false;
    std::map<int, std::vector<DetectedPerson>> people_;
    std::map<std::string, std::vector<DetectedPerson>> around_;  // by frame and tapped point
    std::map<std::string, std::vector<HeadCandidate>> heads_;
};

class CachingAnalyzer final : public FrameAnalyzer {
public:
    CachingAnalyzer(std::unique_ptr<FrameAnalyzer> inner, DetectionCache& cache) : inner_(std::move(inner)), cache_(cache) {}
    std::vector<DetectedPerson> detectPeople(const cv::Mat& bgr) override { return cache_.people(inner_.get(), bgr); }
    std::vector<DetectedPerson> detectPeopleAround(const cv::Mat& bgr, double x, double y) override
    {
        return cache_.around(*inner_, bgr, x, y);
    }
    std::vector<HeadCandidate> headCandidates(const vision::FrameView& frame,
                                              const std::vector<DetectedPerson>& people) override
    {
        return cache_.heads(*inner_, frame, people);
    }
    std::string modelProblem() const override { return inner_->modelProblem(); }

private:
    std::unique_ptr<FrameAnalyzer> inner_;
    DetectionCache& cache_;
};

}  // namespace varn::bench
