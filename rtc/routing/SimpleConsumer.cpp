// Forwards a single producer encoding to one endpoint send stream. The constructor insists on
// exactly one consumable encoding, creates that stream and, for Opus, an encoding context, then
// registers for channel requests. SendRtpPacket drops each packet it cannot send, buffers it, or
// sends it. A dropped packet's number is passed to Drop on the SeqManager. While a key frame is
// awaited, packets are held in the retransmission buffer. A sent packet gets this consumer's SSRC
// and sequence number for the send, and the producer's header is put back afterwards. Connecting
// and resuming set syncRequired, so the next sent packet re-bases the outgoing numbering, and they
// request a video key frame while active. The bitrate methods answer the external distributor with
// the producer stream's measured bitrate, one layer per round.
#define QV_CLASS "RTC::SimpleConsumer"

#include "rtc/routing/SimpleConsumer.hpp"

#include <algorithm>

#include "channel/ChannelRequest.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"
#include "rtc/rtp/codecs/Tools.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/Crypto.hpp"

namespace RTC
{
	// Outgoing sequence numbers start from a value drawn at random between MinInitialSeq and
	// MaxInitialSeq, once per consumer.
	SimpleConsumer::SimpleConsumer(
		RTC::Shared* services, const std::string& consumerId, const std::string& consumedProducerId,
		RTC::Consumer::Listener* owner, const FBS::Transport::ConsumeRequest* data)
			: RTC::Consumer(
					services, consumerId, consumedProducerId, owner, data, RTC::RtpParameters::Type::SIMPLE),
				rtpSeqManager(Utils::Crypto::GetRandomInRange<uint16_t>(MinInitialSeq, MaxInitialSeq))
	{
		// This check runs before any stream exists, so throwing here leaves nothing to free.
		if (this->consumableRtpEncodings.size() != 1u)
		{
			ThrowTypeError("invalid consumableRtpEncodings with size != 1");
		}

		const auto& encoding = this->rtpParameters.encodings.front();
		const auto& mimeType = this->rtpParameters.GetCodecForEncoding(encoding).mimeType;

		// Only these codecs make a sync wait for a key frame; audio and other video codecs re-sync
		// on whatever packet comes first.
		this->keyFrameSupported = mimeType.type == RTC::RtpCodecMimeType::Type::VIDEO &&
															(mimeType.subtype == RTC::RtpCodecMimeType::Subtype::VP8 ||
															 mimeType.subtype == RTC::RtpCodecMimeType::Subtype::VP9 ||
															 mimeType.subtype == RTC::RtpCodecMimeType::Subtype::H264);

		// The stream has one spatial and one temporal layer and is owned here (freed in the
		// destructor); rtpStreams holds the same pointer for GetRtpStreams.
		this->rtpStream = CreateRtpStream(this, 1u, 1u);
		this->rtpStreams.push_back(this->rtpStream);

		// Only Opus and multiopus get an encoding context; for every other codec encodingContext
		// stays null and SendRtpPacket never calls ProcessPayload.
		if (
			mimeType.type == RTC::RtpCodecMimeType::Type::AUDIO &&
			(mimeType.subtype == RTC::RtpCodecMimeType::Subtype::OPUS ||
			 mimeType.subtype == RTC::RtpCodecMimeType::Subtype::MULTIOPUS))
		{
			RTC::RTP::Codecs::EncodingContext::Params params;

			params.spatialLayers = 1u;
			params.temporalLayers = 1u;
			params.ksvc = false;

			this->encodingContext = RTC::RTP::Codecs::Tools::GetEncodingContext(mimeType, params);
			this->encodingContext->SetIgnoreDtx(data->ignoreDtx());
		}

		// A throwing constructor means the destructor never runs, so the stream created above is
		// deleted here before the exception goes on.
		try
		{
			this->shared->channelMessageRegistrator->RegisterHandler(
				this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ nullptr);
		}
		catch (...)
		{
			delete this->rtpStream;

			throw;
		}
	}

	SimpleConsumer::~SimpleConsumer()
	{
		// Undoes the constructor's two steps: the channel handler is removed and the owned stream
		// freed.
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);

		delete this->rtpStream;
	}

	flatbuffers::Offset<FBS::Consumer::DumpResponse>
	SimpleConsumer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto base = RTC::Consumer::FillBuffer(builder);
		const std::vector<flatbuffers::Offset<FBS::RtpStream::Dump>> rtpStreamDumps {
			this->rtpStream->FillBuffer(builder)
		};
		const auto dump = FBS::Consumer::CreateConsumerDumpDirect(builder, base, &rtpStreamDumps);

		return FBS::Consumer::CreateDumpResponse(builder, dump);
	}

	flatbuffers::Offset<FBS::Consumer::GetStatsResponse>
	SimpleConsumer::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		// The consumer's own send stats come first, then the producer stream's stats once it is
		// known, so the list holds one or two entries.
		std::vector<flatbuffers::Offset<FBS::RtpStream::Stats>> stats {
			this->rtpStream->FillBufferStats(builder)
		};

		if (this->producerRtpStream)
		{
			stats.push_back(this->producerRtpStream->FillBufferStats(builder));
		}

		return FBS::Consumer::CreateGetStatsResponseDirect(builder, &stats);
	}

	flatbuffers::Offset<FBS::Consumer::ConsumerScore>
	SimpleConsumer::FillBufferScore(flatbuffers::FlatBufferBuilder& builder) const
	{
		// The producer score counts as 0 until the router has handed over the producer stream.
		const uint8_t producerScore =
			this->producerRtpStream ? this->producerRtpStream->GetScore() : 0u;

		return FillBufferScoreOf(builder, this->rtpStream->GetScore(), producerScore);
	}

	bool SimpleConsumer::IsActive() const
	{
		// A stream without the inactivity check never reports a score of its own
		// accord, so 0 says nothing there.
		return RTC::Consumer::IsActive() && this->producerRtpStream &&
					 (this->producerRtpStream->GetScore() > 0u ||
						!this->producerRtpStream->GetInactivityTimer());
	}

	// The mapped SSRC is ignored because there is only one producer stream; unlike
	// ProducerNewRtpStream, this emits no score.
	void SimpleConsumer::ProducerRtpStream(RTC::RTP::RtpStreamRecv* stream, uint32_t /*mappedSsrc*/)
	{
		this->producerRtpStream = stream;
	}

	void
	SimpleConsumer::ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* stream, uint32_t /*mappedSsrc*/)
	{
		this->producerRtpStream = stream;

		EmitScore();
	}

	void SimpleConsumer::ProducerRtpStreamScore(
		RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/)
	{
		EmitScore();
	}

	void
	SimpleConsumer::ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool /*first*/)
	{
		// Nothing to align: one stream keeps the producer's timestamps.
	}

	uint8_t SimpleConsumer::GetBitratePriority() const
	{
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");

		// A priority of 0 for audio or an inactive consumer keeps the distributor from giving it
		// bitrate.
		if (!IsVideo() || !IsActive())
		{
			return 0u;
		}

		return this->priority;
	}

	// The first call of a round returns the producer's current bitrate capped by the offer, e.g.
	// 800000 against an offer of 500000 gives 500000; later calls return 0 until ApplyLayers
	// clears managingBitrate.
	uint32_t SimpleConsumer::IncreaseLayer(uint32_t bitrate, bool /*considerLoss*/)
	{
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");
		Assert(IsVideo(), "should be video");
		Assert(IsActive(), "should be active");

		// One layer only: it is taken once per distribution round.
		if (this->managingBitrate)
		{
			return 0u;
		}

		this->managingBitrate = true;

		return std::min(this->producerRtpStream->GetBitrate(DepLibUV::NowMs()), bitrate);
	}

	void SimpleConsumer::ApplyLayers()
	{
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");
		Assert(IsVideo(), "should be video");
		Assert(IsActive(), "should be active");

		// Clearing the flag ends the round, so the next round's first IncreaseLayer can take the
		// layer again.
		this->managingBitrate = false;
	}

	uint32_t SimpleConsumer::GetDesiredBitrate() const
	{
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");

		if (!IsVideo() || !IsActive())
		{
			return 0u;
		}

		// The larger of the measured bitrate and the encoding's maxBitrate, e.g. 300000 measured
		// and 1000000 configured gives 1000000.
		const uint32_t producerBitrate = this->producerRtpStream->GetBitrate(DepLibUV::NowMs());

		return std::max(producerBitrate, this->rtpParameters.encodings.front().maxBitrate);
	}

	void SimpleConsumer::SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket)
	{
		const uint16_t seq = packet->GetSequenceNumber();

		if (!IsActive())
		{
			// Drop marks this input number as never sent, so later numbers move down and the
			// output stays gap-free.
			this->rtpSeqManager.Drop(seq);

			return;
		}

		// Non-key-frame video awaiting a sync is held in the buffer (at most
		// TargetLayerRetransmissionBufferSize packets) and not passed to Drop, because the Sync at
		// the key frame re-bases the numbering anyway.
		if (this->syncRequired && this->keyFrameSupported && !packet->IsKeyFrame())
		{
			StorePacketInTargetLayerRetransmissionBuffer(
				this->targetLayerRetransmissionBuffer, TargetLayerRetransmissionBufferSize, packet,
				sharedPacket);

			return;
		}

		// supportedCodecPayloadTypes is a bitset indexed by payload type; other payload types are
		// dropped like inactive traffic.
		if (!this->supportedCodecPayloadTypes.test(packet->GetPayloadType()))
		{
			this->rtpSeqManager.Drop(seq);

			return;
		}

		// Padding only: nothing for the endpoint, and no gap either.
		if (packet->GetPayloadLength() == 0u)
		{
			this->rtpSeqManager.Drop(seq);

			return;
		}

		bool marker { false };

		// With the ignore-DTX flag the Opus context refuses DTX packets.
		if (this->encodingContext && !packet->ProcessPayload(this->encodingContext.get(), marker))
		{
			this->rtpSeqManager.Drop(seq);

			return;
		}

		bool isSyncPacket { false };

		// For codecs without key frame support the first packet that gets this far ends the sync,
		// with isSyncPacket false.
		if (this->syncRequired)
		{
			isSyncPacket = packet->IsKeyFrame();

			if (isSyncPacket)
			{
				LogDebugTag(
					rtp, "sync key frame received [ssrc:%u, seq:%hu, ts:%u]", packet->GetSsrc(), seq,
					packet->GetTimestamp());
			}

			// Sync(seq - 1) makes this packet the direct successor of the last number sent; e.g.
			// seq 5000 syncs to 4999, and seq 0 wraps to 65535 through the cast.
			this->rtpSeqManager.Sync(static_cast<uint16_t>(seq - 1u));

			this->syncRequired = false;
		}

		uint16_t outputSeq { 0u };

		// A number dropped before (a padding packet sent again with a payload,
		// say) has no place in the outgoing sequence any more.
		if (!this->rtpSeqManager.Input(seq, outputSeq))
		{
			return;
		}

		// The header is changed only for SendToStream and restored below, so the caller gets the
		// packet back with the producer's SSRC and sequence number.
		const uint32_t originalSsrc = packet->GetSsrc();

		packet->SetSsrc(this->rtpParameters.encodings.front().ssrc);
		packet->SetSequenceNumber(outputSeq);

		if (isSyncPacket)
		{
			LogDebugTag(
				rtp, "sending sync packet [ssrc:%u, seq:%hu, ts:%u] from original [seq:%hu]",
				packet->GetSsrc(), outputSeq, packet->GetTimestamp(), seq);
		}

		const auto result = SendToStream(this->rtpStream, packet, sharedPacket);

		// A discard is only logged; the output number handed out by Input stays used.
		if (result == RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED)
		{
			LogWarnTag(
				rtp, "failed to send packet [ssrc:%u, seq:%hu, ts:%u] from original [seq:%hu]",
				packet->GetSsrc(), outputSeq, packet->GetTimestamp(), seq);
		}

		packet->SetSsrc(originalSsrc);
		packet->SetSequenceNumber(seq);

		// The stored copy keeps the header as the producer sent it.
		if (
			result == RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED &&
			!sharedPacket.HasPacket())
		{
			sharedPacket.Assign(packet);
		}

		// The buffered packets are released after the key frame, with its original number and
		// whether the stream took it.
		if (isSyncPacket)
		{
			FlushTargetLayerRetransmissionBuffer(
				this->targetLayerRetransmissionBuffer, seq,
				result != RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED);
		}
	}

	void SimpleConsumer::ReceiveKeyFrameRequest(
		RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc)
	{
		// The send stream is told of the request first; a key frame is asked of the producer only
		// while active.
		ReceiveKeyFrameRequestOfStream(this->rtpStream, messageType, ssrc);

		if (IsActive())
		{
			RequestKeyFrame();
		}
	}

	void SimpleConsumer::HandleRequest(Channel::ChannelRequest* request)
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
				// Refused like every other request without its body; one layer only,
				// so nothing changes.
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
				if (IsActive())
				{
					RequestKeyFrame();
				}

				request->Accept();

				break;
			}

			default:
			{
				// Every method not handled here goes to the base consumer.
				RTC::Consumer::HandleRequest(request);
			}
		}
	}

	void SimpleConsumer::UserOnTransportConnected()
	{
		// The next packet must re-base the numbering (and be a key frame where supported).
		this->syncRequired = true;

		if (IsActive())
		{
			RequestKeyFrame();
		}
	}

	void SimpleConsumer::UserOnTransportDisconnected()
	{
		// No sync flag here: it is set on reconnection, and the held packets are discarded because
		// they predate it.
		this->rtpStream->Pause();
		this->targetLayerRetransmissionBuffer.clear();
	}

	void SimpleConsumer::UserOnPaused()
	{
		this->rtpStream->Pause();
		this->targetLayerRetransmissionBuffer.clear();

		// Only video under external bitrate management tells the listener it needs no bitrate now.
		if (this->externallyManagedBitrate && IsVideo())
		{
			this->listener->OnConsumerNeedZeroBitrate(this);
		}
	}

	void SimpleConsumer::UserOnResumed()
	{
		this->syncRequired = true;

		if (IsActive())
		{
			RequestKeyFrame();
		}
	}

	void SimpleConsumer::OnRtpStreamScore(
		RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/)
	{
		EmitScore();
	}

	void SimpleConsumer::OnRtpStreamRetransmitRtpPacket(
		RTC::RTP::RtpStreamSend* stream, RTC::RTP::Packet* packet)
	{
		RetransmitRtpPacket(stream, packet);
	}

	void SimpleConsumer::RequestKeyFrame()
	{
		// Audio never asks for key frames; the request carries the SSRC of the only consumable
		// encoding.
		if (!IsVideo())
		{
			return;
		}

		this->listener->OnConsumerKeyFrameRequested(this, this->consumableRtpEncodings.front().ssrc);
	}
} // namespace RTC
