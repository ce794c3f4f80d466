// Runs a consumer that maps encoding i of the producer onto owned send stream i. The constructor
// builds, per encoding, a send stream with its entries in the SSRC maps, a sync flag, a sequence
// manager with a random start and a holding buffer; SendRtpPacket reads them all by stream for
// each packet. Transport connect and consumer resume set every sync flag and ask for key frames
// when active; disconnect and pause pause the streams and empty the buffers. Feedback and receiver
// reports reach the stream whose SSRC matches, and channel methods not handled here go to the base
// Consumer.
#define QV_CLASS "RTC::PipeConsumer"

#include "rtc/routing/PipeConsumer.hpp"

#include <algorithm>

#include "channel/ChannelRequest.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/ReceiverReport.hpp"
#include "rtc/rtp/Packet.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/Crypto.hpp"

namespace RTC
{
	PipeConsumer::PipeConsumer(
		RTC::Shared* services, const std::string& consumerId, const std::string& consumedProducerId,
		RTC::Consumer::Listener* owner, const FBS::Transport::ConsumeRequest* data)
			: RTC::Consumer(
					services, consumerId, consumedProducerId, owner, data, RTC::RtpParameters::Type::PIPE)
	{
		// Encoding i is paired with consumable encoding i in CreateRtpStreams, so both lists must
		// have the same length.
		if (this->rtpParameters.encodings.size() != this->consumableRtpEncodings.size())
		{
			ThrowTypeError("number of rtpParameters.encodings and consumableRtpEncodings do not match");
		}

		// Only the first encoding's codec counts: for VP8, VP9 or H264 video each sync waits for a
		// key frame, for anything else the next packet re-bases the sequence at once.
		const auto& mimeType =
			this->rtpParameters.GetCodecForEncoding(this->rtpParameters.encodings.front()).mimeType;

		this->keyFrameSupported = mimeType.type == RTC::RtpCodecMimeType::Type::VIDEO &&
															(mimeType.subtype == RTC::RtpCodecMimeType::Subtype::VP8 ||
															 mimeType.subtype == RTC::RtpCodecMimeType::Subtype::VP9 ||
															 mimeType.subtype == RTC::RtpCodecMimeType::Subtype::H264);

		CreateRtpStreams();

		// The streams already exist, so a failed registration deletes them before rethrowing; a
		// destructor never runs for a constructor that throws.
		try
		{
			this->shared->channelMessageRegistrator->RegisterHandler(
				this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ nullptr);
		}
		catch (...)
		{
			for (auto* stream : this->rtpStreams)
			{
				delete stream;
			}

			throw;
		}
	}

	PipeConsumer::~PipeConsumer()
	{
		// Unregistering comes before the streams are deleted, so no request reaches them during
		// teardown.
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);

		for (auto* stream : this->rtpStreams)
		{
			delete stream;
		}
	}

	flatbuffers::Offset<FBS::Consumer::DumpResponse>
	PipeConsumer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Nested flatbuffer tables must be finished before the table that refers to them, so the
		// base and stream dumps are built first.
		const auto base = RTC::Consumer::FillBuffer(builder);
		std::vector<flatbuffers::Offset<FBS::RtpStream::Dump>> rtpStreamDumps;

		rtpStreamDumps.reserve(this->rtpStreams.size());

		for (const auto* stream : this->rtpStreams)
		{
			rtpStreamDumps.push_back(stream->FillBuffer(builder));
		}

		const auto dump = FBS::Consumer::CreateConsumerDumpDirect(builder, base, &rtpStreamDumps);

		return FBS::Consumer::CreateDumpResponse(builder, dump);
	}

	flatbuffers::Offset<FBS::Consumer::GetStatsResponse>
	PipeConsumer::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		std::vector<flatbuffers::Offset<FBS::RtpStream::Stats>> stats;

		stats.reserve(this->rtpStreams.size());

		for (auto* stream : this->rtpStreams)
		{
			stats.push_back(stream->FillBufferStats(builder));
		}

		return FBS::Consumer::CreateGetStatsResponseDirect(builder, &stats);
	}

	flatbuffers::Offset<FBS::Consumer::ConsumerScore>
	PipeConsumer::FillBufferScore(flatbuffers::FlatBufferBuilder& builder) const
	{
		return FillBufferScoreOf(builder, FixedScore, FixedScore);
	}

	void
	PipeConsumer::ProducerRtpStream(RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint32_t /*mappedSsrc*/)
	{
		// Every stream is forwarded as it comes; none is chosen among others.
	}

	void PipeConsumer::ProducerNewRtpStream(
		RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint32_t /*mappedSsrc*/)
	{
	}

	void PipeConsumer::ProducerRtpStreamScore(
		RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/)
	{
		// The scores are fixed: no event.
	}

	void
	PipeConsumer::ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool /*first*/)
	{
	}

	void PipeConsumer::SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket)
	{
		// The packet carries the producer's mapped SSRC, which the map turns into this consumer's
		// SSRC for the same encoding.
		const uint32_t mappedSsrc = packet->GetSsrc();
		const auto ssrcIt = this->mapMappedSsrcSsrc.find(mappedSsrc);

		// The consumable encodings come from the controller and may not name
		// every stream the producer has.
		if (ssrcIt == this->mapMappedSsrcSsrc.end())
		{
			LogWarnTag(rtp, "packet of an unknown mapped SSRC dropped [ssrc:%u]", mappedSsrc);

			return;
		}

		const uint32_t ssrc = ssrcIt->second;
		// These lookups use at() because CreateRtpStreams fills every per-stream map for each
		// known SSRC.
		auto* stream = this->mapSsrcRtpStream.at(ssrc);
		auto& syncRequired = this->mapRtpStreamSyncRequired.at(stream);
		auto& rtpSeqManager = this->mapRtpStreamRtpSeqManager.at(stream);
		auto& targetLayerRetransmissionBuffer =
			this->mapRtpStreamTargetLayerRetransmissionBuffer.at(stream);
		const uint16_t seq = packet->GetSequenceNumber();

		// Inactive: the number is dropped like padding, so the endpoint later sees no gap for it.
		if (!IsActive())
		{
			rtpSeqManager.Drop(seq);

			return;
		}

		// While waiting for a key frame, other packets go to the stream's holding buffer, limited
		// to TargetLayerRetransmissionBufferSize, instead of out.
		if (syncRequired && this->keyFrameSupported && !packet->IsKeyFrame())
		{
			StorePacketInTargetLayerRetransmissionBuffer(
				targetLayerRetransmissionBuffer, TargetLayerRetransmissionBufferSize, packet, sharedPacket);

			return;
		}

		// Unknown payload type or padding only: nothing for the endpoint, and no
		// gap either.
		if (
			!this->supportedCodecPayloadTypes.test(packet->GetPayloadType()) ||
			packet->GetPayloadLength() == 0u)
		{
			rtpSeqManager.Drop(seq);

			return;
		}

		bool isSyncPacket { false };

		if (syncRequired)
		{
			isSyncPacket = packet->IsKeyFrame();

			if (isSyncPacket)
			{
				LogDebugTag(
					rtp, "sync key frame received [ssrc:%u, seq:%hu, ts:%u]", mappedSsrc, seq,
					packet->GetTimestamp());
			}

			// Syncs the manager to seq - 1; the cast keeps the 16-bit wrap, so for seq 0 that is
			// 65535.
			rtpSeqManager.Sync(static_cast<uint16_t>(seq - 1u));

			syncRequired = false;
		}

		uint16_t outputSeq { 0u };

		// A number dropped before has no place in the outgoing sequence any more.
		if (!rtpSeqManager.Input(seq, outputSeq))
		{
			return;
		}

		// The rewrite is undone after sending, so the caller gets the packet back with the
		// producer's SSRC and number.
		packet->SetSsrc(ssrc);
		packet->SetSequenceNumber(outputSeq);

		if (isSyncPacket)
		{
			LogDebugTag(
				rtp, "sending sync packet [ssrc:%u, seq:%hu, ts:%u] from original [ssrc:%u, seq:%hu]", ssrc,
				outputSeq, packet->GetTimestamp(), mappedSsrc, seq);
		}

		const auto result = SendToStream(stream, packet, sharedPacket);

		if (result == RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED)
		{
			LogWarnTag(
				rtp, "failed to send packet [ssrc:%u, seq:%hu, ts:%u] from original [ssrc:%u, seq:%hu]",
				ssrc, outputSeq, packet->GetTimestamp(), mappedSsrc, seq);
		}

		packet->SetSsrc(mappedSsrc);
		packet->SetSequenceNumber(seq);

		// The stored copy keeps the header as the producer sent it.
		if (
			result == RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED &&
			!sharedPacket.HasPacket())
		{
			// Filled only when a stream stored the packet and no earlier holder filled it already.
			sharedPacket.Assign(packet);
		}

		if (isSyncPacket)
		{
			// With the key frame sent, the held packets are released, given its original seq and
			// whether the stream took it.
			FlushTargetLayerRetransmissionBuffer(
				targetLayerRetransmissionBuffer, seq,
				result != RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED);
		}
	}

	bool PipeConsumer::GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs)
	{
		// Equal times: the transport calls again with a fresh compound after a
		// full one, and the reports go into that one.
		if (nowMs != this->lastRtcpSentAtMs)
		{
			// Example: with maxRtcpIntervalMs 5000, 4400 ms elapsed gives 5060, past the interval,
			// so reports are built; 4300 ms gives 4945 and nothing is added.
			const double elapsedMs = static_cast<double>(nowMs - this->lastRtcpSentAtMs) * 1.15;

			if (static_cast<float>(this->maxRtcpIntervalMs) > static_cast<float>(elapsedMs))
			{
				return true;
			}
		}

		std::vector<RTC::RTCP::SenderReport*> senderReports;
		std::vector<RTC::RTCP::SdesChunk*> sdesChunks;
		std::vector<RTC::RTCP::DelaySinceLastRr::SsrcInfo*> delaySinceLastRrSsrcInfos;

		for (auto* stream : this->rtpStreams)
		{
			auto* report = stream->GetRtcpSenderReport(nowMs);

			// Nothing sent on it yet.
			if (!report)
			{
				continue;
			}

			senderReports.push_back(report);
			sdesChunks.push_back(stream->GetRtcpSdesChunk());

			auto* delaySinceLastRrSsrcInfo = stream->GetRtcpXrDelaySinceLastRrSsrcInfo(nowMs);

			if (delaySinceLastRrSsrcInfo)
			{
				delaySinceLastRrSsrcInfos.push_back(delaySinceLastRrSsrcInfo);
			}
		}

		// On failure lastRtcpSentAtMs stays as it was, so the next call with the same time skips
		// the interval check and retries in a fresh compound.
		if (!packet->Add(senderReports, sdesChunks, delaySinceLastRrSsrcInfos))
		{
			return false;
		}

		this->lastRtcpSentAtMs = nowMs;

		return true;
	}

	void PipeConsumer::NeedWorstRemoteFractionLost(
		uint32_t /*mappedSsrc*/, uint8_t& worstRemoteFractionLost)
	{
		// The caller's value only grows, to the worst loss over all streams, whatever mapped SSRC
		// was asked; inactive leaves it as it is.
		if (!IsActive())
		{
			return;
		}

		for (const auto* stream : this->rtpStreams)
		{
			worstRemoteFractionLost = std::max(worstRemoteFractionLost, stream->GetFractionLost());
		}
	}

	void PipeConsumer::ReceiveNack(const RTC::RTP::RtpStreamSend::NackPacket* nackPacket)
	{
		auto* stream = GetRtpStreamBySsrc(nackPacket->GetMediaSsrc());

		// Feedback for an SSRC this consumer does not send is ignored.
		if (!stream)
		{
			return;
		}

		ReceiveNackOfStream(stream, nackPacket);
	}

	void PipeConsumer::ReceiveKeyFrameRequest(
		RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc)
	{
		auto* stream = GetRtpStreamBySsrc(ssrc);

		if (!stream)
		{
			return;
		}

		ReceiveKeyFrameRequestOfStream(stream, messageType, ssrc);

		// The stream always records the request; it goes on to the producer only while active.
		if (IsActive())
		{
			RequestKeyFrame();
		}
	}

	void PipeConsumer::ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report)
	{
		auto* stream = GetRtpStreamBySsrc(report->GetSsrc());

		if (!stream)
		{
			return;
		}

		stream->ReceiveRtcpReceiverReport(report);
	}

	void
	PipeConsumer::ReceiveRtcpXrReceiverReferenceTime(const RTC::RTCP::ReceiverReferenceTime* report)
	{
		// Not routed by SSRC: every stream receives the report.
		for (auto* stream : this->rtpStreams)
		{
			stream->ReceiveRtcpXrReceiverReferenceTime(report);
		}
	}

	uint32_t PipeConsumer::GetTransmissionRate(uint64_t nowMs)
	{
		if (!IsActive())
		{
			// An inactive consumer reports 0; otherwise the stream bitrates are summed.
			return 0u;
		}

		uint32_t rate { 0u };

		for (auto* stream : this->rtpStreams)
		{
			rate += stream->GetBitrate(nowMs);
		}

		return rate;
	}

	float PipeConsumer::GetRtt() const
	{
		// The largest RTT of the streams, 0 with none.
		float rtt { 0.0f };

		for (const auto* stream : this->rtpStreams)
		{
			rtt = std::max(rtt, stream->GetRtt());
		}

		return rtt;
	}

	void PipeConsumer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::CONSUMER_DUMP:
			{
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Consumer_DumpResponse, dump);

				break;
			}

			case FBS::Request::Method::CONSUMER_SET_PREFERRED_LAYERS:
			{
				// Refused like every other request without its body; every layer
				// goes out, so nothing changes.
				if (!request->GetBody<FBS::Consumer::SetPreferredLayersRequest>()->preferredLayers())
				{
					ThrowTypeError("missing preferredLayers");
				}

				auto response =
					FBS::Consumer::CreateSetPreferredLayersResponse(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Consumer_SetPreferredLayersResponse, response);

				break;
			}

			case FBS::Request::Method::CONSUMER_REQUEST_KEY_FRAME:
			{
				// Forwarded only while active, but accepted in either case.
				if (IsActive())
				{
					RequestKeyFrame();
				}

				request->Accept();

				break;
			}

			default:
			{
				// Every method not handled above goes to the base Consumer.
				RTC::Consumer::HandleRequest(request);
			}
		}
	}

	void PipeConsumer::UserOnTransportConnected()
	{
		RestartStreams();
	}

	void PipeConsumer::UserOnTransportDisconnected()
	{
		StopStreams();
	}

	void PipeConsumer::UserOnPaused()
	{
		// Out of the bitrate distribution: nobody to tell.
		StopStreams();
	}

	void PipeConsumer::UserOnResumed()
	{
		RestartStreams();
	}

	void PipeConsumer::OnRtpStreamScore(
		RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/)
	{
		// The scores are fixed: no event.
	}

	void PipeConsumer::OnRtpStreamRetransmitRtpPacket(
		RTC::RTP::RtpStreamSend* stream, RTC::RTP::Packet* packet)
	{
		RetransmitRtpPacket(stream, packet);
	}

	void PipeConsumer::CreateRtpStreams()
	{
		for (size_t idx { 0u }; idx < this->rtpParameters.encodings.size(); ++idx)
		{
			const auto& encoding = this->rtpParameters.encodings[idx];
			// The sync flag starts false, so before any restart a stream sends its first packet
			// without waiting for a key frame.
			auto* stream = CreateRtpStream(this, encoding.spatialLayers, encoding.temporalLayers, idx);

			this->rtpStreams.push_back(stream);
			this->mapMappedSsrcSsrc[this->consumableRtpEncodings[idx].ssrc] = encoding.ssrc;
			this->mapSsrcRtpStream[encoding.ssrc] = stream;
			this->mapRtpStreamSyncRequired[stream] = false;
			// try_emplace builds the seq manager in place from a random start between
			// MinInitialSeq and MaxInitialSeq.
			this->mapRtpStreamRtpSeqManager.try_emplace(
				stream, Utils::Crypto::GetRandomInRange<uint16_t>(MinInitialSeq, MaxInitialSeq));
			// operator[] alone inserts an empty holding buffer for the stream.
			this->mapRtpStreamTargetLayerRetransmissionBuffer[stream];
		}
	}

	void PipeConsumer::RequestKeyFrame()
	{
		// Audio has no key frames to ask for.
		if (!IsVideo())
		{
			return;
		}

		for (const auto& encoding : this->consumableRtpEncodings)
		{
			// Requests name the producer's SSRCs from the consumable encodings, not this
			// consumer's own.
			this->listener->OnConsumerKeyFrameRequested(this, encoding.ssrc);
		}
	}

	void PipeConsumer::RestartStreams()
	{
		// Each stream waits for its own key frame and re-bases only its own
		// sequence numbers.
		for (auto& [stream, syncRequired] : this->mapRtpStreamSyncRequired)
		{
			syncRequired = true;
		}

		// Flags are set even while inactive, so the next packet of each stream still re-bases once
		// the consumer becomes active.
		if (!IsActive())
		{
			return;
		}

		for (auto* stream : this->rtpStreams)
		{
			stream->Resume();
		}

		RequestKeyFrame();
	}

	void PipeConsumer::StopStreams()
	{
		for (auto* stream : this->rtpStreams)
		{
			stream->Pause();
		}

		// Held packets are thrown away; the next restart sets every sync flag again.
		for (auto& [stream, buffer] : this->mapRtpStreamTargetLayerRetransmissionBuffer)
		{
			buffer.clear();
		}
	}

	RTC::RTP::RtpStreamSend* PipeConsumer::GetRtpStreamBySsrc(uint32_t ssrc) const
	{
		const auto it = this->mapSsrcRtpStream.find(ssrc);

		return it != this->mapSsrcRtpStream.end() ? it->second : nullptr;
	}
} // namespace RTC
