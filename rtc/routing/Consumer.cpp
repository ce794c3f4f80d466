// The base of every outbound consumer keeps the parameters it sends with and the flags that decide
// whether it is active. The constructor checks the consume request and derives from it the SSRC
// lists, the header-extension ids, the media payload types and the RTCP interval. Pause and
// resume, from the controlling process or the producer, flip those flags and call the subclass
// hooks only when activity really changes. Requests, trace events and score events go through the
// shared channel. Helpers shared by the single-stream consumers build the send stream, pass it
// packets, NACKs and key-frame requests, and hold packets back until a key frame lets them go.
#define QV_CLASS "RTC::Consumer"

#include "rtc/routing/Consumer.hpp"

#include <algorithm>
#include <bitset>

#include "channel/ChannelRequest.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RtpHeaderExtensionUri.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"

namespace RTC
{
	Consumer::Consumer(
		RTC::Shared* services, const std::string& consumerId, const std::string& consumedProducerId,
		Listener* owner, const FBS::Transport::ConsumeRequest* data, RTC::RtpParameters::Type kindType)
			: id(consumerId), producerId(consumedProducerId), shared(services), listener(owner),
				kind(static_cast<RTC::Media::Kind>(data->kind())), type(kindType)
	{
		// Required by the schema, which nothing verifies.
		if (!data->rtpParameters())
		{
			// Both vectors are checked before anything reads them, so a malformed request throws
			// before any member is filled.
			ThrowTypeError("missing rtpParameters");
		}

		if (!data->consumableRtpEncodings())
		{
			ThrowTypeError("missing consumableRtpEncodings");
		}

		this->rtpParameters = RTC::RtpParameters(data->rtpParameters());

		if (this->rtpParameters.encodings.empty())
		{
			ThrowTypeError("empty rtpParameters.encodings");
		}

		for (const auto& encoding : this->rtpParameters.encodings)
		{
			// An SSRC of 0 is rejected, and an encoding that declares RTX needs its own nonzero
			// RTX SSRC.
			if (encoding.ssrc == 0u)
			{
				ThrowTypeError("invalid encoding in rtpParameters (missing ssrc)");
			}

			if (encoding.hasRtx && encoding.rtx.ssrc == 0u)
			{
				ThrowTypeError("invalid encoding in rtpParameters (missing rtx.ssrc)");
			}
		}

		if (data->consumableRtpEncodings()->size() == 0u)
		{
			ThrowTypeError("empty consumableRtpEncodings");
		}

		for (const auto* encoding : *data->consumableRtpEncodings())
		{
			// Each encoding is parsed first and then checked, so the first one with SSRC 0 throws
			// and stops the loop.
			this->consumableRtpEncodings.emplace_back(encoding);

			if (this->consumableRtpEncodings.back().ssrc == 0u)
			{
				ThrowTypeError("wrong encoding in consumableRtpEncodings (missing ssrc)");
			}
		}

		// The first id of a kind wins. The forwarded-video extension is never
		// written on the way out.
		std::bitset<16> recorded;

		for (const auto& headerExtension : this->rtpParameters.headerExtensions)
		{
			if (headerExtension.id == 0u)
			{
				ThrowTypeError("RTP extension id cannot be 0");
			}

			const auto kindIndex = static_cast<size_t>(headerExtension.type);

			if (
				headerExtension.type == RTC::RtpHeaderExtensionUri::Type::FORWARDED_VIDEO_EXTENSION ||
				recorded.test(kindIndex))
			{
				continue;
			}

			// With ids 3 and then 5 for the same extension type, 3 is kept and 5 is ignored.
			recorded.set(kindIndex);
			this->headerExtensionIds.Set(headerExtension.type, headerExtension.id);
		}

		// A consumer may start paused; CreateRtpStream then builds its stream paused.
		this->paused = data->paused();

		for (const auto& codec : this->rtpParameters.codecs)
		{
			if (codec.mimeType.IsMediaCodec())
			{
				// Only media codecs are marked. The mask keeps the index inside the 128-bit set,
				// so 200 would mark bit 72.
				this->supportedCodecPayloadTypes.set(codec.payloadType & 0x7Fu);
			}
		}

		for (const auto& encoding : this->rtpParameters.encodings)
		{
			this->mediaSsrcs.push_back(encoding.ssrc);

			if (encoding.hasRtx)
			{
				// Only encodings with RTX add an entry, so the two lists can differ in length and
				// their indices need not match.
				this->rtxSsrcs.push_back(encoding.rtx.ssrc);
			}
		}

		// Audio reports at most every 5000 ms and video every 1000 ms, before the 1.15 factor in
		// GetRtcp.
		this->maxRtcpIntervalMs =
			this->kind == RTC::Media::Kind::AUDIO ? MaxAudioRtcpIntervalMs : MaxVideoRtcpIntervalMs;
	}

	flatbuffers::Offset<FBS::Consumer::BaseConsumerDump>
	Consumer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// Nested offsets are built before the dump table that refers to them, as flatbuffers
		// requires.
		const auto rtpParametersOffset = this->rtpParameters.FillBuffer(builder);
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodings;

		encodings.reserve(this->consumableRtpEncodings.size());

		for (const auto& encoding : this->consumableRtpEncodings)
		{
			encodings.push_back(encoding.FillBuffer(builder));
		}

		std::vector<uint8_t> payloadTypes;

		// Walks all 128 bits, so payload types come out in ascending order.
		for (size_t payloadType = 0u; payloadType < this->supportedCodecPayloadTypes.size();
				 ++payloadType)
		{
			if (this->supportedCodecPayloadTypes.test(payloadType))
			{
				payloadTypes.push_back(static_cast<uint8_t>(payloadType));
			}
		}

		std::vector<FBS::Consumer::TraceEventType> traceEventTypesList;

		// Trace types are listed in this fixed order, whatever order they were enabled in.
		if (this->traceEventTypes.rtp)
		{
			traceEventTypesList.push_back(FBS::Consumer::TraceEventType::RTP);
		}
		if (this->traceEventTypes.keyframe)
		{
			traceEventTypesList.push_back(FBS::Consumer::TraceEventType::KEYFRAME);
		}
		if (this->traceEventTypes.nack)
		{
			traceEventTypesList.push_back(FBS::Consumer::TraceEventType::NACK);
		}
		if (this->traceEventTypes.pli)
		{
			traceEventTypesList.push_back(FBS::Consumer::TraceEventType::PLI);
		}
		if (this->traceEventTypes.fir)
		{
			traceEventTypesList.push_back(FBS::Consumer::TraceEventType::FIR);
		}

		return FBS::Consumer::CreateBaseConsumerDumpDirect(
			builder, this->id.c_str(), RTC::RtpParameters::TypeToFbs(this->type),
			this->producerId.c_str(), static_cast<FBS::RtpParameters::MediaKind>(this->kind),
			rtpParametersOffset, &encodings, &payloadTypes, &traceEventTypesList, this->paused,
			this->producerPaused, this->priority);
	}

	void Consumer::TransportConnected()
	{
		// Repeated calls are ignored, so the hook runs once per real change of state.
		if (this->transportConnected)
		{
			return;
		}

		this->transportConnected = true;

		UserOnTransportConnected();
	}

	void Consumer::TransportDisconnected()
	{
		if (!this->transportConnected)
		{
			return;
		}

		this->transportConnected = false;

		UserOnTransportDisconnected();
	}

	void Consumer::ProducerPaused()
	{
		if (this->producerPaused)
		{
			return;
		}

		// Read before the flag changes: if the consumer was already paused on its own side, only
		// the event goes out and UserOnPaused is not called.
		const bool wasActive = IsActive();

		this->producerPaused = true;

		if (wasActive)
		{
			UserOnPaused();
		}

		// The event is sent even when the consumer was not active.
		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::CONSUMER_PRODUCER_PAUSE);
	}

	void Consumer::ProducerResumed()
	{
		if (!this->producerPaused)
		{
			return;
		}

		this->producerPaused = false;

		// Clearing this flag may still leave the consumer paused on its own side or disconnected,
		// in which case no hook runs.
		if (IsActive())
		{
			UserOnResumed();
		}

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::CONSUMER_PRODUCER_RESUME);
	}

	void Consumer::ProducerClosed()
	{
		// From here IsActive is false, before the event and the listener call.
		this->producerClosed = true;

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::CONSUMER_PRODUCER_CLOSE);

		// The transport deletes this consumer inside the call.
		this->listener->OnConsumerProducerClosed(this);
	}

	void Consumer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::CONSUMER_GET_STATS:
			{
				// The stats body comes from the concrete consumer.
				auto stats = FillBufferStats(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Consumer_GetStatsResponse, stats);

				break;
			}

			case FBS::Request::Method::CONSUMER_PAUSE:
			{
				// Pausing an already paused consumer is accepted and changes nothing.
				if (!this->paused)
				{
					const bool wasActive = IsActive();

					this->paused = true;

					if (wasActive)
					{
						UserOnPaused();
					}
				}

				request->Accept();

				break;
			}

			case FBS::Request::Method::CONSUMER_RESUME:
			{
				if (this->paused)
				{
					this->paused = false;

					if (IsActive())
					{
						UserOnResumed();
					}
				}

				request->Accept();

				break;
			}

			case FBS::Request::Method::CONSUMER_SET_PRIORITY:
			{
				const auto* body = request->GetBody<FBS::Consumer::SetPriorityRequest>();

				// Priority is a uint8_t, so the accepted range is 1 to 255.
				if (body->priority() == 0u)
				{
					ThrowTypeError("wrong priority (must be higher than 0)");
				}

				// Takes effect at the next bitrate distribution.
				this->priority = body->priority();

				// The response echoes the stored priority.
				auto response = FBS::Consumer::CreateSetPriorityResponse(
					Channel::ChannelRequest::bufferBuilder, this->priority);

				request->Accept(FBS::Response::Body::Consumer_SetPriorityResponse, response);

				break;
			}

			case FBS::Request::Method::CONSUMER_ENABLE_TRACE_EVENT:
			{
				const auto* body = request->GetBody<FBS::Consumer::EnableTraceEventRequest>();

				if (!body->events())
				{
					ThrowTypeError("missing events");
				}

				// The list replaces the previous set; unknown values are ignored.
				this->traceEventTypes = {};

				// Repeated values are harmless because each one only sets a flag.
				for (const auto event : *body->events())
				{
					switch (static_cast<FBS::Consumer::TraceEventType>(event))
					{
						case FBS::Consumer::TraceEventType::KEYFRAME:
							this->traceEventTypes.keyframe = true;
							break;
						case FBS::Consumer::TraceEventType::FIR:
							this->traceEventTypes.fir = true;
							break;
						case FBS::Consumer::TraceEventType::NACK:
							this->traceEventTypes.nack = true;
							break;
						case FBS::Consumer::TraceEventType::PLI:
							this->traceEventTypes.pli = true;
							break;
						case FBS::Consumer::TraceEventType::RTP:
							this->traceEventTypes.rtp = true;
							break;
						default:;
					}
				}

				request->Accept();

				break;
			}

			default:
			{
				// Unknown methods throw.
				ThrowError("unknown method '%s'", request->methodName.c_str());
			}
		}
	}

	void Consumer::EmitTraceEventRtpAndKeyFrameTypes(const RTC::RTP::Packet* packet, bool isRtx) const
	{
		// A key frame with both key-frame and RTP tracing enabled produces only the KEYFRAME
		// event, because of the return below.
		if (this->traceEventTypes.keyframe && packet->IsKeyFrame())
		{
			auto& builder = this->shared->channelNotifier->builder;
			auto info =
				FBS::Consumer::CreateKeyFrameTraceInfo(builder, packet->FillBuffer(builder), isRtx);
			auto notification = FBS::Consumer::CreateTraceNotification(
				builder, FBS::Consumer::TraceEventType::KEYFRAME, DepLibUV::NowMs(),
				FBS::Common::TraceDirection::DIRECTION_OUT, FBS::Consumer::TraceInfo::KeyFrameTraceInfo,
				info.Union());

			this->shared->channelNotifier->Emit(
				this->id, FBS::Notification::Event::CONSUMER_TRACE,
				FBS::Notification::Body::Consumer_TraceNotification, notification);

			return;
		}

		// Covers packets that are not key frames, and also key frames when key-frame tracing is
		// off.
		if (this->traceEventTypes.rtp)
		{
			auto& builder = this->shared->channelNotifier->builder;
			auto info = FBS::Consumer::CreateRtpTraceInfo(builder, packet->FillBuffer(builder), isRtx);
			auto notification = FBS::Consumer::CreateTraceNotification(
				builder, FBS::Consumer::TraceEventType::RTP, DepLibUV::NowMs(),
				FBS::Common::TraceDirection::DIRECTION_OUT, FBS::Consumer::TraceInfo::RtpTraceInfo,
				info.Union());

			this->shared->channelNotifier->Emit(
				this->id, FBS::Notification::Event::CONSUMER_TRACE,
				FBS::Notification::Body::Consumer_TraceNotification, notification);
		}
	}

	void Consumer::EmitTraceEventPliType(uint32_t ssrc) const
	{
		if (!this->traceEventTypes.pli)
		{
			return;
		}

		auto& builder = this->shared->channelNotifier->builder;
		// PLI, FIR and NACK are traced as incoming, while RTP and key frames are traced as
		// outgoing.
		auto info = FBS::Consumer::CreatePliTraceInfo(builder, ssrc);
		auto notification = FBS::Consumer::CreateTraceNotification(
			builder, FBS::Consumer::TraceEventType::PLI, DepLibUV::NowMs(),
			FBS::Common::TraceDirection::DIRECTION_IN, FBS::Consumer::TraceInfo::PliTraceInfo,
			info.Union());

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::CONSUMER_TRACE,
			FBS::Notification::Body::Consumer_TraceNotification, notification);
	}

	void Consumer::EmitTraceEventFirType(uint32_t ssrc) const
	{
		if (!this->traceEventTypes.fir)
		{
			return;
		}

		auto& builder = this->shared->channelNotifier->builder;
		auto info = FBS::Consumer::CreateFirTraceInfo(builder, ssrc);
		auto notification = FBS::Consumer::CreateTraceNotification(
			builder, FBS::Consumer::TraceEventType::FIR, DepLibUV::NowMs(),
			FBS::Common::TraceDirection::DIRECTION_IN, FBS::Consumer::TraceInfo::FirTraceInfo,
			info.Union());

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::CONSUMER_TRACE,
			FBS::Notification::Body::Consumer_TraceNotification, notification);
	}

	void Consumer::EmitTraceEventNackType() const
	{
		if (!this->traceEventTypes.nack)
		{
			return;
		}

		auto& builder = this->shared->channelNotifier->builder;
		// The NACK trace carries no info body.
		auto notification = FBS::Consumer::CreateTraceNotification(
			builder, FBS::Consumer::TraceEventType::NACK, DepLibUV::NowMs(),
			FBS::Common::TraceDirection::DIRECTION_IN);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::CONSUMER_TRACE,
			FBS::Notification::Body::Consumer_TraceNotification, notification);
	}

	void Consumer::EmitScore() const
	{
		auto& builder = this->shared->channelNotifier->builder;
		auto score = FillBufferScore(builder);
		auto notification = FBS::Consumer::CreateScoreNotification(builder, score);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::CONSUMER_SCORE,
			FBS::Notification::Body::Consumer_ScoreNotification, notification);
	}

	flatbuffers::Offset<FBS::Consumer::ConsumerScore> Consumer::FillBufferScoreOf(
		flatbuffers::FlatBufferBuilder& builder, uint8_t score, uint8_t producerScore) const
	{
		// Aborts when the router has not yet handed over the producer's scores.
		Assert(this->producerRtpStreamScores, "producerRtpStreamScores not set");

		return FBS::Consumer::CreateConsumerScoreDirect(
			builder, score, producerScore, this->producerRtpStreamScores);
	}

	RTC::RTP::RtpStreamSend* Consumer::CreateRtpStream(
		RTC::RTP::RtpStreamSend::Listener* streamListener, uint8_t spatialLayers,
		uint8_t temporalLayers, size_t encodingIdx) const
	{
		// at() throws std::out_of_range for an index past the last encoding.
		const auto& encoding = this->rtpParameters.encodings.at(encodingIdx);
		const auto& codec = this->rtpParameters.GetCodecForEncoding(encoding);
		RTC::RTP::RtpStream::Params params;

		params.encodingIdx = encodingIdx;
		params.ssrc = encoding.ssrc;
		params.payloadType = codec.payloadType;
		params.mimeType = codec.mimeType;
		params.clockRate = codec.clockRate;
		params.cname = this->rtpParameters.rtcp.cname;
		params.spatialLayers = spatialLayers;
		params.temporalLayers = temporalLayers;

		// FEC is on only when the codec parameter is present and exactly 1.
		if (
			codec.parameters.HasInteger("useinbandfec") &&
			codec.parameters.GetInteger("useinbandfec") == 1)
		{
			LogDebugTag(rtp, "in band FEC enabled");

			params.useInBandFec = true;
		}

		// DTX turns on from either the codec parameter or the encoding flag.
		if (
			(codec.parameters.HasInteger("usedtx") && codec.parameters.GetInteger("usedtx") == 1) ||
			encoding.dtx)
		{
			LogDebugTag(rtp, "DTX enabled");

			params.useDtx = true;
		}

		for (const auto& feedback : codec.rtcpFeedback)
		{
			// A plain "nack" enables NACK, "nack pli" enables PLI and "ccm fir" enables FIR. The
			// guards make any later duplicate entry fall through.
			if (!params.useNack && feedback.type == "nack" && feedback.parameter.empty())
			{
				LogDebugTag(rtcp, "NACK supported");

				params.useNack = true;
			}
			else if (!params.usePli && feedback.type == "nack" && feedback.parameter == "pli")
			{
				LogDebugTag(rtcp, "PLI supported");

				params.usePli = true;
			}
			else if (!params.useFir && feedback.type == "ccm" && feedback.parameter == "fir")
			{
				LogDebugTag(rtcp, "FIR supported");

				params.useFir = true;
			}
		}

		// Heap-allocated; the caller deletes it.
		auto* stream = new RTC::RTP::RtpStreamSend(streamListener, params, this->rtpParameters.mid);

		// Paused if either side has paused, so nothing goes out until both resume.
		if (this->paused || this->producerPaused)
		{
			stream->Pause();
		}

		const auto* rtxCodec = this->rtpParameters.GetRtxCodecForEncoding(encoding);

		// RTX is set only when both the codec and the encoding provide it.
		if (rtxCodec && encoding.hasRtx)
		{
			stream->SetRtx(rtxCodec->payloadType, encoding.rtx.ssrc);
		}

		return stream;
	}

	bool Consumer::GetRtcp(RTC::RTCP::CompoundPacket* packet, uint64_t nowMs)
	{
		// For video, 870 ms elapsed gives 1000.5 and a report is due, while 869 ms gives 999.35
		// and it is not. For audio the point is about 4348 ms.
		const double elapsedMs = static_cast<double>(nowMs - this->lastRtcpSentAtMs) * 1.15;

		if (static_cast<float>(this->maxRtcpIntervalMs) > static_cast<float>(elapsedMs))
		{
			// True because the compound was not filled, only not due.
			return true;
		}

		auto* report = this->rtpStream->GetRtcpSenderReport(nowMs);

		// Nothing sent yet.
		if (!report)
		{
			// lastRtcpSentAtMs stays unchanged, so the next call tries again.
			return true;
		}

		if (!packet->Add(
					report, this->rtpStream->GetRtcpSdesChunk(),
					this->rtpStream->GetRtcpXrDelaySinceLastRrSsrcInfo(nowMs)))
		{
			// The timestamp is not updated, so the retry with a fresh compound adds the same
			// report.
			return false;
		}

		this->lastRtcpSentAtMs = nowMs;

		return true;
	}

	void
	Consumer::NeedWorstRemoteFractionLost(uint32_t /*mappedSsrc*/, uint8_t& worstRemoteFractionLost)
	{
		if (!IsActive())
		{
			// An inactive consumer leaves the caller's value as it was.
			return;
		}

		// Taking the maximum lets the caller gather the worst loss across many consumers.
		worstRemoteFractionLost = std::max(worstRemoteFractionLost, this->rtpStream->GetFractionLost());
	}

	void Consumer::ReceiveNack(const RTC::RTP::RtpStreamSend::NackPacket* nackPacket)
	{
		ReceiveNackOfStream(this->rtpStream, nackPacket);
	}

	void Consumer::ReceiveRtcpReceiverReport(const RTC::RTCP::ReceiverReport* report)
	{
		this->rtpStream->ReceiveRtcpReceiverReport(report);
	}

	void Consumer::ReceiveRtcpXrReceiverReferenceTime(const RTC::RTCP::ReceiverReferenceTime* report)
	{
		this->rtpStream->ReceiveRtcpXrReceiverReferenceTime(report);
	}

	uint32_t Consumer::GetTransmissionRate(uint64_t nowMs)
	{
		if (!IsActive())
		{
			// An inactive consumer counts as sending nothing, whatever its stream last measured.
			return 0u;
		}

		return this->rtpStream->GetBitrate(nowMs);
	}

	float Consumer::GetRtt() const
	{
		return this->rtpStream->GetRtt();
	}

	void Consumer::ReceiveNackOfStream(
		RTC::RTP::RtpStreamSend* stream, const RTC::RTP::RtpStreamSend::NackPacket* nackPacket)
	{
		if (!IsActive())
		{
			// While inactive, a NACK is dropped without a trace event and without touching the
			// stream.
			return;
		}

		EmitTraceEventNackType();

		stream->ReceiveNack(nackPacket);
	}

	void Consumer::ReceiveKeyFrameRequestOfStream(
		RTC::RTP::RtpStreamSend* stream, RTC::RTCP::FeedbackPs::MessageType messageType,
		uint32_t ssrc) const
	{
		// Only FIR and PLI are traced; every message type still reaches the stream.
		switch (messageType)
		{
			case RTC::RTCP::FeedbackPs::MessageType::FIR:
				EmitTraceEventFirType(ssrc);
				break;
			case RTC::RTCP::FeedbackPs::MessageType::PLI:
				EmitTraceEventPliType(ssrc);
				break;
			default:;
		}

		stream->ReceiveKeyFrameRequest(messageType);
	}

	RTC::RTP::RtpStreamSend::ReceivePacketResult Consumer::SendToStream(
		RTC::RTP::RtpStreamSend* stream, RTC::RTP::Packet* packet,
		const RTC::RTP::SharedPacket& sharedPacket)
	{
		const auto result = stream->ReceivePacket(packet, sharedPacket);

		// Discarded packets are neither handed to the transport nor traced.
		if (result != RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED)
		{
			this->listener->OnConsumerSendRtpPacket(this, packet);

			EmitTraceEventRtpAndKeyFrameTypes(packet, false);
		}

		return result;
	}

	void Consumer::RetransmitRtpPacket(RTC::RTP::RtpStreamSend* stream, RTC::RTP::Packet* packet)
	{
		this->listener->OnConsumerRetransmitRtpPacket(this, packet);

		// The trace marks the packet as RTX whenever the stream has RTX set.
		EmitTraceEventRtpAndKeyFrameTypes(packet, stream->HasRtx());
	}

	void Consumer::StorePacketInTargetLayerRetransmissionBuffer(
		TargetLayerRetransmissionBuffer& buffer, size_t capacity, RTC::RTP::Packet* packet,
		RTC::RTP::SharedPacket& sharedPacket) const
	{
		// The first consumer to store the packet takes the copy; the others must hold that same
		// packet, which the assertion enforces.
		if (sharedPacket.HasPacket())
		{
			sharedPacket.AssertSamePacket(packet);
		}
		else
		{
			sharedPacket.Assign(packet);
		}

		// A repeated sequence number replaces the packet stored under it.
		buffer[packet->GetSequenceNumber()] = sharedPacket;

		if (buffer.size() > capacity)
		{
			// The lowest entry in wrap-around order goes first: with capacity 2 holding 65535 and
			// 0, storing 1 drops 65535.
			buffer.erase(buffer.begin());
		}
	}

	void Consumer::FlushTargetLayerRetransmissionBuffer(
		TargetLayerRetransmissionBuffer& buffer, uint16_t keyFrameSeq, bool keyFrameAccepted)
	{
		if (keyFrameAccepted)
		{
			// Sending may empty the buffer (the consumer got paused, say): the walk
			// ends there.
			for (auto it = buffer.begin(); it != buffer.end();)
			{
				const uint16_t seq = it->first;
				// Held by value: the entry may go while the packet is sent.
				RTC::RTP::SharedPacket storedPacket = it->second;

				// In wrap-around order, as the buffer is: a key frame just before the
				// wrap is followed by packets with small numbers.
				if (RTC::SeqManager<uint16_t>::IsSeqHigherThan(seq, keyFrameSeq))
				{
					// The key frame itself and any packets before it are skipped, since the key
					// frame already went out.
					SendRtpPacket(storedPacket.GetPacket(), storedPacket);
				}

				if (buffer.empty())
				{
					break;
				}

				// SendRtpPacket may change the map, so the walk finds the next entry from the
				// saved number instead of advancing the old iterator.
				it = buffer.upper_bound(seq);
			}
		}

		// The buffer is emptied even when the key frame was refused, so held packets never outlive
		// one key-frame attempt.
		buffer.clear();
	}
} // namespace RTC
