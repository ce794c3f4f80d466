#pragma once

// A VP8 simulcast source for tests that drive a worker: three encodings of
// one temporal layer each (L1T1) at set bitrates, 30 frames per second, and
// a key frame on every encoding twice a second, so a consumer can switch to
// any encoding without asking. Frames are cut into packets of at most
// `MaxPayload` bytes. Sender reports tie every encoding's RTP clock to one
// wall clock, so a consumer may switch between them.
//
//   SimulcastFeed feed({ 150000u, 500000u, 1200000u });
//   feed.Pump(now, [](const SimulcastFeed::Bytes& rtp) { ... });
//   auto reports = feed.SenderReports(now);

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class SimulcastFeed
{
public:
	using Bytes = std::vector<uint8_t>;
	using Clock = std::chrono::steady_clock;

	static constexpr uint8_t PayloadType { 96u };
	static constexpr std::array<uint32_t, 3> Ssrcs { 10001u, 10002u, 10003u };
	static constexpr std::array<uint32_t, 3> MappedSsrcs { 50001u, 50002u, 50003u };
	static constexpr size_t MaxPayload { 1100u };
	static constexpr uint32_t FramesPerSecond { 30u };
	static constexpr uint32_t KeyFrameInterval { 15u };

public:
	explicit SimulcastFeed(std::array<uint32_t, 3> layerBitrates) : bitrates(layerBitrates) {}

	// Sends, through `send`, every frame of every encoding due by `now`. The
	// first call starts the clock.
	void Pump(Clock::time_point now, const std::function<void(const Bytes&)>& send)
	{
		if (!this->start)
		{
			this->start = now;
		}

		const uint64_t elapsedMs = ElapsedMs(now);

		while (this->nextFrame * 1000u / FramesPerSecond <= elapsedMs)
		{
			for (size_t layer { 0u }; layer < Ssrcs.size(); ++layer)
			{
				SendFrame(layer, send);
			}

			++this->nextFrame;
		}
	}

	// A sender report of each encoding for the instant `now` (after the first
	// Pump).
	std::vector<Bytes> SenderReports(Clock::time_point now) const
	{
		const uint64_t elapsedMs = ElapsedMs(now);
		const uint64_t ntpMs = NtpBaseMs + elapsedMs;
		const auto ntpSeconds = static_cast<uint32_t>(ntpMs / 1000u);
		const auto ntpFraction = static_cast<uint32_t>(((ntpMs % 1000u) << 32) / 1000u);
		std::vector<Bytes> reports;

		for (size_t layer { 0u }; layer < Ssrcs.size(); ++layer)
		{
			Bytes bytes { 0x80, 200, 0x00, 0x06 };

			Put32(bytes, Ssrcs[layer]);
			Put32(bytes, ntpSeconds);
			Put32(bytes, ntpFraction);
			Put32(bytes, TimestampAt(elapsedMs));
			Put32(bytes, this->packets[layer]);
			Put32(bytes, this->octets[layer]);
			reports.push_back(std::move(bytes));
		}

		return reports;
	}

	static void Put32(Bytes& bytes, uint32_t value)
	{
		for (int shift { 24 }; shift >= 0; shift -= 8)
		{
			bytes.push_back(static_cast<uint8_t>(value >> shift));
		}
	}

private:
	static constexpr uint64_t NtpBaseMs { 3900000000000u };
	static constexpr uint32_t TimestampBase { 1000000u };

	uint64_t ElapsedMs(Clock::time_point now) const
	{
		return static_cast<uint64_t>(
			std::chrono::duration_cast<std::chrono::milliseconds>(now - this->start.value_or(now)).count());
	}

	static uint32_t TimestampAt(uint64_t elapsedMs)
	{
		return TimestampBase + static_cast<uint32_t>(elapsedMs * 90u);
	}

	void SendFrame(size_t layer, const std::function<void(const Bytes&)>& send)
	{
		const bool keyFrame = this->nextFrame % KeyFrameInterval == 0u;
		const auto pictureId = static_cast<uint16_t>(this->nextFrame & 0x7FFFu);
		const auto tl0PictureIndex = static_cast<uint8_t>(this->nextFrame);
		size_t left = this->bitrates[layer] / 8u / FramesPerSecond;

		for (bool first { true }; left > 0u; first = false)
		{
			const size_t size = left > MaxPayload ? MaxPayload : left;

			left -= size;

			const bool marker = left == 0u;
			Bytes bytes { 0x80, static_cast<uint8_t>((marker ? 0x80u : 0x00u) | PayloadType),
										static_cast<uint8_t>(this->seqs[layer] >> 8),
										static_cast<uint8_t>(this->seqs[layer]) };

			Put32(bytes, TimestampAt(this->nextFrame * 1000u / FramesPerSecond));
			Put32(bytes, Ssrcs[layer]);
			// VP8 descriptor: picture id, TL0PICIDX and temporal layer 0; the
			// start of a frame also has the payload header, whose bit 0 is the
			// inverse key-frame flag.
			bytes.insert(
				bytes.end(), { static_cast<uint8_t>(first ? 0x90u : 0x80u), 0xE0,
											 static_cast<uint8_t>(0x80u | (pictureId >> 8)),
											 static_cast<uint8_t>(pictureId), tl0PictureIndex, 0x00 });

			if (first)
			{
				bytes.insert(
					bytes.end(), { static_cast<uint8_t>(keyFrame ? 0x00u : 0x01u), 0x9D, 0x01, 0x2A });
			}

			bytes.resize(std::max(bytes.size(), 12u + size), 0x5A);
			send(bytes);
			++this->seqs[layer];
			++this->packets[layer];
			this->octets[layer] += static_cast<uint32_t>(size);
		}
	}

private:
	std::array<uint32_t, 3> bitrates;
	std::optional<Clock::time_point> start;
	uint64_t nextFrame { 0u };
	std::array<uint16_t, 3> seqs { 1000u, 2000u, 3000u };
	std::array<uint32_t, 3> packets {};
	std::array<uint32_t, 3> octets {};
};
