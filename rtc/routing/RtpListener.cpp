// Keeps three lookup tables from SSRC, MID and RID to producer for one transport. AddProducer
// fills them from the producer's RTP parameters, and GetProducer resolves packets and adds the
// SSRCs it learns. RemoveProducer strips every entry pointing at a producer, announced or learned,
// and FillBuffer dumps all three tables.
#define QV_CLASS "RTC::RtpListener"

#include "rtc/routing/RtpListener.hpp"

#include <cinttypes>
#include <vector>

#include "rtc/routing/Producer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	void RtpListener::AddProducer(RTC::Producer* producer)
	{
		try
		{
			// AddEntries may throw after entering some entries, so the catch below takes them out
			// again.
			AddEntries(producer);
		}
		catch (const QuorvelError&)
		{
			RemoveProducer(producer);

			// Rethrows the same error so the caller sees the original message.
			throw;
		}
	}

	void RtpListener::RemoveProducer(RTC::Producer* producer)
	{
		// Searches by value, so removal costs a pass over each table rather than a keyed lookup.
		std::erase_if(
			this->ssrcTable, [producer](const auto& entry) { return entry.second == producer; });
		std::erase_if(
			this->midTable, [producer](const auto& entry) { return entry.second == producer; });
		std::erase_if(
			this->ridTable, [producer](const auto& entry) { return entry.second == producer; });
	}

	RTC::Producer* RtpListener::GetProducer(const RTC::RTP::Packet* packet)
	{
		const uint32_t ssrc = packet->GetSsrc();

		// The fast path: every stream's SSRC ends up here, announced or learned.
		if (auto it = this->ssrcTable.find(ssrc); it != this->ssrcTable.end())
		{
			return it->second;
		}

		std::string value;

		// A packet that names a MID is resolved by its MID only: its RID is not
		// tried when the MID is unknown.
		if (packet->ReadMid(value))
		{
			auto it = this->midTable.find(value);

			if (it == this->midTable.end())
			{
				return nullptr;
			}

			// Learning: if SSRC 1234 is unknown and the packet's MID "0" maps to producer P, 1234
			// now maps to P and the next packet of that stream stops at the SSRC lookup.
			this->ssrcTable[ssrc] = it->second;

			return it->second;
		}

		// Reached only when the packet carries no readable MID.
		if (packet->ReadRid(value))
		{
			auto it = this->ridTable.find(value);

			if (it == this->ridTable.end())
			{
				return nullptr;
			}

			this->ssrcTable[ssrc] = it->second;

			return it->second;
		}

		return nullptr;
	}

	RTC::Producer* RtpListener::GetProducer(uint32_t ssrc) const
	{
		auto it = this->ssrcTable.find(ssrc);

		return it == this->ssrcTable.end() ? nullptr : it->second;
	}

	flatbuffers::Offset<FBS::Transport::RtpListener>
	RtpListener::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		std::vector<flatbuffers::Offset<FBS::Common::Uint32String>> ssrcs;
		std::vector<flatbuffers::Offset<FBS::Common::StringString>> mids;
		std::vector<flatbuffers::Offset<FBS::Common::StringString>> rids;

		ssrcs.reserve(this->ssrcTable.size());
		mids.reserve(this->midTable.size());
		rids.reserve(this->ridTable.size());

		// Entries come out in the unordered maps' iteration order, which is not defined.
		for (const auto& [ssrc, producer] : this->ssrcTable)
		{
			ssrcs.push_back(FBS::Common::CreateUint32StringDirect(builder, ssrc, producer->id.c_str()));
		}

		for (const auto& [mid, producer] : this->midTable)
		{
			mids.push_back(
				FBS::Common::CreateStringStringDirect(builder, mid.c_str(), producer->id.c_str()));
		}

		for (const auto& [rid, producer] : this->ridTable)
		{
			rids.push_back(
				FBS::Common::CreateStringStringDirect(builder, rid.c_str(), producer->id.c_str()));
		}

		return FBS::Transport::CreateRtpListenerDirect(builder, &ssrcs, &mids, &rids);
	}

	void RtpListener::AddEntries(RTC::Producer* producer)
	{
		const auto& rtpParameters = producer->GetRtpParameters();

		for (const auto& encoding : rtpParameters.encodings)
		{
			if (encoding.ssrc != 0u)
			{
				// Checked before inserting, so a duplicate leaves the earlier owner's entry in
				// place; two encodings of one producer that share an SSRC also fail here.
				if (this->ssrcTable.contains(encoding.ssrc))
				{
					ThrowError("ssrc already exists in RTP listener [ssrc:%" PRIu32 "]", encoding.ssrc);
				}

				this->ssrcTable[encoding.ssrc] = producer;
			}

			if (encoding.hasRtx && encoding.rtx.ssrc != 0u)
			{
				if (this->ssrcTable.contains(encoding.rtx.ssrc))
				{
					ThrowError(
						"RTX ssrc already exists in RTP listener [ssrc:%" PRIu32 "]", encoding.rtx.ssrc);
				}

				this->ssrcTable[encoding.rtx.ssrc] = producer;
			}
		}

		// The MID goes in before the RID loop below, whose duplicate rule depends on whether this
		// producer has one.
		if (!rtpParameters.mid.empty())
		{
			if (this->midTable.contains(rtpParameters.mid))
			{
				ThrowError("MID already exists in RTP listener [mid:%s]", rtpParameters.mid.c_str());
			}

			this->midTable[rtpParameters.mid] = producer;
		}

		for (const auto& encoding : rtpParameters.encodings)
		{
			if (encoding.rid.empty())
			{
				continue;
			}

			// With a MID the RID only helps to tell the producer's own streams
			// apart, so an RID of another producer stays with it.
			if (!this->ridTable.contains(encoding.rid))
			{
				// First producer wins: if producer A entered RID "h" and producer B, which has a
				// MID, also lists "h", the entry keeps pointing at A.
				this->ridTable[encoding.rid] = producer;
			}
			else if (rtpParameters.mid.empty())
			{
				ThrowError(
					"RID already exists in RTP listener and no MID is given [rid:%s]", encoding.rid.c_str());
			}
		}
	}
} // namespace RTC
