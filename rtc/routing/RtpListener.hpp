#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <flatbuffers/flatbuffers.h>

#include "FBS/transport_generated.h"

namespace RTC
{
	namespace RTP
	{
		class Packet;
	} // namespace RTP

	class Producer;

	// Tells a transport which of its producers a received RTP packet belongs
	// to: by SSRC, else by MID, else by RID. A packet with an unknown SSRC that
	// resolves by MID or RID teaches its SSRC, so the rest of its stream
	// resolves by SSRC alone. No table owns its producers.
	class RtpListener
	{
	public:
		RtpListener() = default;
		RtpListener(const RtpListener&) = delete;
		RtpListener& operator=(const RtpListener&) = delete;

	public:
		// All or nothing: on an error (QuorvelError) no entry of the producer is
		// left behind.
		void AddProducer(RTC::Producer* producer);
		// Announced and learned entries alike.
		void RemoveProducer(RTC::Producer* producer);
		// Learns the packet's SSRC when it resolves by MID or RID. The packet's
		// header-extension ids must be assigned.
		RTC::Producer* GetProducer(const RTC::RTP::Packet* packet);
		// Without learning.
		RTC::Producer* GetProducer(uint32_t ssrc) const;
		flatbuffers::Offset<FBS::Transport::RtpListener>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	private:
		void AddEntries(RTC::Producer* producer);

	private:
		// 0 and empty strings mean "none given" and are never entered.
		std::unordered_map<uint32_t, RTC::Producer*> ssrcTable;
		std::unordered_map<std::string, RTC::Producer*> midTable;
		std::unordered_map<std::string, RTC::Producer*> ridTable;
	};
} // namespace RTC
