// Gathers sender reports, receiver reports, SDES chunks, DLRR sub-blocks and a receiver reference
// time block into the member packets of one RTCP compound, then writes them back to back. Each
// size-checked Add first appends everything it is given, then compares GetSize() with MaxSize.
// When over, it removes and deletes all of it again, leaving the compound as before except for a
// DLRR block that may have been created. Serialize writes into a caller buffer of GetSize() bytes
// and keeps its address for GetData().
#define QV_CLASS "RTC::RTCP::CompoundPacket"

#include "rtc/rtcp/CompoundPacket.hpp"

#include <algorithm>

#include "worker/Logger.hpp"

namespace RTC::RTCP
{
	// The spans point at the parameters themselves, which live until the call below returns.
	bool CompoundPacket::Add(
		SenderReport* senderReport, SdesChunk* sdesChunk, DelaySinceLastRr::SsrcInfo* ssrcInfo)
	{
		// A null argument becomes an empty list.
		return Add(
			std::span<SenderReport* const>(&senderReport, senderReport ? 1u : 0u),
			std::span<SdesChunk* const>(&sdesChunk, sdesChunk ? 1u : 0u),
			std::span<DelaySinceLastRr::SsrcInfo* const>(&ssrcInfo, ssrcInfo ? 1u : 0u));
	}

	bool CompoundPacket::Add(
		std::span<SenderReport* const> senderReports, std::span<SdesChunk* const> sdesChunks,
		std::span<DelaySinceLastRr::SsrcInfo* const> ssrcInfos)
	{
		for (auto* report : senderReports)
		{
			this->senderReportPacket.AddReport(report);
		}

		for (auto* chunk : sdesChunks)
		{
			this->sdesPacket.AddChunk(chunk);
		}

		// The DLRR block stays once created, also when this call is undone.
		DelaySinceLastRr* dlrr = ssrcInfos.empty() ? nullptr : GetDelaySinceLastRrBlock();

		for (auto* ssrcInfo : ssrcInfos)
		{
			dlrr->AddSsrcInfo(ssrcInfo);
		}

		// The check comes after the appends because GetSize() measures the members as they now
		// stand. The undo below removes only what this call added.
		if (GetSize() <= MaxSize)
		{
			return true;
		}

		for (auto* report : senderReports)
		{
			this->senderReportPacket.RemoveReport(report);
			delete report;
		}

		for (auto* chunk : sdesChunks)
		{
			this->sdesPacket.RemoveChunk(chunk);
			delete chunk;
		}

		for (auto* ssrcInfo : ssrcInfos)
		{
			dlrr->RemoveSsrcInfo(ssrcInfo);
			delete ssrcInfo;
		}

		return false;
	}

	// Receiver reports go to the RR packet and the optional receiver reference time block goes to
	// the XR packet. The add, check and undo steps are the same as on the sender side.
	bool CompoundPacket::Add(
		std::span<ReceiverReport* const> receiverReports, ReceiverReferenceTime* receiverReferenceTime)
	{
		for (auto* report : receiverReports)
		{
			this->receiverReportPacket.AddReport(report);
		}

		if (receiverReferenceTime)
		{
			this->xrPacket.AddReport(receiverReferenceTime);
		}

		if (GetSize() <= MaxSize)
		{
			return true;
		}

		for (auto* report : receiverReports)
		{
			this->receiverReportPacket.RemoveReport(report);
			delete report;
		}

		if (receiverReferenceTime)
		{
			this->xrPacket.RemoveReport(receiverReferenceTime);
			delete receiverReferenceTime;
		}

		return false;
	}

	bool CompoundPacket::HasReceiverReferenceTime() const
	{
		return std::any_of(
			this->xrPacket.Begin(), this->xrPacket.End(),
			[](const ExtendedReportBlock* block)
			{ return block->GetType() == ExtendedReportBlock::Type::RRT; });
	}

	void CompoundPacket::Dump(int indentation) const
	{
		LogDump(indentation, "<CompoundPacket>");

		if (HasSenderReport())
		{
			this->senderReportPacket.Dump(indentation + 1);
		}

		// The RR packet is dumped when there is no SR as well as when it holds reports.
		if (!HasSenderReport() || HasReceiverReport())
		{
			this->receiverReportPacket.Dump(indentation + 1);
		}

		if (this->sdesPacket.GetCount() > 0u)
		{
			this->sdesPacket.Dump(indentation + 1);
		}

		if (this->xrPacket.Begin() != this->xrPacket.End())
		{
			this->xrPacket.Dump(indentation + 1);
		}

		LogDump(indentation, "</CompoundPacket>");
	}

	void CompoundPacket::Serialize(uint8_t* buffer)
	{
		Assert(
			this->senderReportPacket.GetCount() > 0u || this->receiverReportPacket.GetCount() > 0u,
			"no Sender or Receiver report present");

		// This is kept so GetData() returns this buffer, so the caller must keep the buffer alive
		// while using it.
		this->header = buffer;

		// The SR packet is written first, then RR. Each Serialize returns the bytes it wrote, so
		// offset moves past each packet in turn.
		size_t offset = this->senderReportPacket.Serialize(buffer);

		offset += this->receiverReportPacket.Serialize(buffer + offset);

		if (this->sdesPacket.GetCount() > 0u)
		{
			offset += this->sdesPacket.Serialize(buffer + offset);
		}

		if (this->xrPacket.Begin() != this->xrPacket.End())
		{
			this->xrPacket.Serialize(buffer + offset);
		}
	}

	size_t CompoundPacket::GetSize() const
	{
		size_t size = this->senderReportPacket.GetSize() + this->receiverReportPacket.GetSize() +
									this->sdesPacket.GetSize();

		if (this->xrPacket.Begin() != this->xrPacket.End())
		{
			size += this->xrPacket.GetSize();
		}

		return size;
	}

	DelaySinceLastRr* CompoundPacket::GetDelaySinceLastRrBlock()
	{
		// The DLRR block is created once and handed to xrPacket, which owns and frees it. Later
		// calls reuse it.
		if (!this->delaySinceLastRrBlock)
		{
			this->delaySinceLastRrBlock = new DelaySinceLastRr();
			this->xrPacket.AddReport(this->delaySinceLastRrBlock);
		}

		return this->delaySinceLastRrBlock;
	}
} // namespace RTC::RTCP
