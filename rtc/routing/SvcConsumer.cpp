// Forwards the single VP9 or AV1 SVC stream of a producer to one outgoing stream and chooses how
// many spatial and temporal layers to pass. The encoding context holds the target and current
// layers. The target is set either here (MayChangeLayers, RecalculateTargetLayers) or by bitrate
// distribution through IncreaseLayer and then ApplyLayers. SendRtpPacket lets the codec's payload
// processing drop packets above the target and move the current layers. Every dropped sequence
// number goes to rtpSeqManager so outgoing numbers stay contiguous, and after connect or resume
// nothing is forwarded until a key frame arrives.
#define QV_CLASS "RTC::SvcConsumer"

#include "rtc/routing/SvcConsumer.hpp"

#include <algorithm>

#include "channel/ChannelRequest.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"
#include "rtc/rtp/codecs/Tools.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/Crypto.hpp"

namespace RTC
{
	// Outgoing sequence numbers start at a random value between MinInitialSeq and MaxInitialSeq,
	// so the first sent number does not reveal the producer's own.
	SvcConsumer::SvcConsumer(
		RTC::Shared* services, const std::string& consumerId, const std::string& consumedProducerId,
		RTC::Consumer::Listener* owner, const FBS::Transport::ConsumeRequest* data)
			: RTC::Consumer(
					services, consumerId, consumedProducerId, owner, data, RTC::RtpParameters::Type::SVC),
				rtpSeqManager(Utils::Crypto::GetRandomInRange<uint16_t>(MinInitialSeq, MaxInitialSeq))
	{
		// All layers travel in one SSRC, so exactly one consumable encoding is accepted.
		if (this->consumableRtpEncodings.size() != 1u)
		{
			ThrowTypeError("invalid consumableRtpEncodings with size != 1");
		}

		const auto& encoding = this->rtpParameters.encodings.front();

		// Throws only when both counts are below 2; for example 1 spatial with 3 temporal layers
		// is accepted.
		if (encoding.spatialLayers < 2u && encoding.temporalLayers < 2u)
		{
			ThrowTypeError("invalid number of layers");
		}

		// Requested layers are clamped to the top available ones; for example spatialLayer 5 with
		// 3 spatial layers becomes 2, and a missing temporal layer means the top one.
		if (const auto* preferredLayers = data->preferredLayers())
		{
			this->preferredSpatialLayer =
				std::min<int16_t>(preferredLayers->spatialLayer(), encoding.spatialLayers - 1);
			this->preferredTemporalLayer =
				preferredLayers->temporalLayer().has_value()
					? std::min<int16_t>(preferredLayers->temporalLayer().value(), encoding.temporalLayers - 1)
					: static_cast<int16_t>(encoding.temporalLayers - 1);
		}
		else
		{
			// Without a request the consumer prefers the top of both; for example 3 spatial and 3
			// temporal layers give preferred layers 2 and 2.
			this->preferredSpatialLayer = static_cast<int16_t>(encoding.spatialLayers - 1);
			this->preferredTemporalLayer = static_cast<int16_t>(encoding.temporalLayers - 1);
		}

		const auto& mimeType = this->rtpParameters.GetCodecForEncoding(encoding).mimeType;

		if (
			mimeType.type != RTC::RtpCodecMimeType::Type::VIDEO ||
			(mimeType.subtype != RTC::RtpCodecMimeType::Subtype::VP9 &&
			 mimeType.subtype != RTC::RtpCodecMimeType::Subtype::AV1))
		{
			ThrowTypeError("%s codec not supported for svc", mimeType.text.c_str());
		}

		RTC::RTP::Codecs::EncodingContext::Params params;

		params.spatialLayers = encoding.spatialLayers;
		params.temporalLayers = encoding.temporalLayers;
		params.ksvc = encoding.ksvc;

		// The context built here holds the target and current layers for the consumer's whole
		// life, and it is what ProcessPayload reads to decide what passes.
		this->encodingContext = RTC::RTP::Codecs::Tools::GetEncodingContext(mimeType, params);

		Assert(this->encodingContext, "no encoding context for this codec");

		// The send stream is owned here and deleted in the destructor.
		this->rtpStream = CreateRtpStream(this, encoding.spatialLayers, encoding.temporalLayers);
		this->rtpStreams.push_back(this->rtpStream);

		// Registration comes last. If it throws, the destructor never runs for this object, so the
		// stream must be freed here before rethrowing.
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

	SvcConsumer::~SvcConsumer()
	{
		// Unregistering first means no channel request can reach the consumer while its stream is
		// being deleted.
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);

		delete this->rtpStream;
	}

	flatbuffers::Offset<FBS::Consumer::DumpResponse>
	SvcConsumer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto base = RTC::Consumer::FillBuffer(builder);
		const std::vector<flatbuffers::Offset<FBS::RtpStream::Dump>> rtpStreamDumps {
			this->rtpStream->FillBuffer(builder)
		};
		// Target and current layers are read from the encoding context, which owns them; the
		// preferred ones are fields of this class.
		const auto dump = FBS::Consumer::CreateConsumerDumpDirect(
			builder, base, &rtpStreamDumps, this->preferredSpatialLayer,
			this->encodingContext->GetTargetSpatialLayer(),
			this->encodingContext->GetCurrentSpatialLayer(), this->preferredTemporalLayer,
			this->encodingContext->GetTargetTemporalLayer(),
			this->encodingContext->GetCurrentTemporalLayer());

		return FBS::Consumer::CreateDumpResponse(builder, dump);
	}

	flatbuffers::Offset<FBS::Consumer::GetStatsResponse>
	SvcConsumer::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		// The consumer's own send stream comes first, then the producer's stream once it is known.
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
	SvcConsumer::FillBufferScore(flatbuffers::FlatBufferBuilder& builder) const
	{
		// The producer side scores 0 until its stream has been handed over.
		const uint8_t producerScore =
			this->producerRtpStream ? this->producerRtpStream->GetScore() : 0u;

		return FillBufferScoreOf(builder, this->rtpStream->GetScore(), producerScore);
	}

	bool SvcConsumer::IsActive() const
	{
		// A stream without the inactivity check never reports a score of its own
		// accord, so 0 says nothing there.
		return RTC::Consumer::IsActive() && this->producerRtpStream &&
					 (this->producerRtpStream->GetScore() > 0u ||
						!this->producerRtpStream->GetInactivityTimer());
	}

	// Only records the stream, with no score emission or layer change, unlike ProducerNewRtpStream
	// below.
	void SvcConsumer::ProducerRtpStream(RTC::RTP::RtpStreamRecv* stream, uint32_t /*mappedSsrc*/)
	{
		this->producerRtpStream = stream;
	}

	void SvcConsumer::ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* stream, uint32_t /*mappedSsrc*/)
	{
		// A new producer stream emits a score and, if the consumer is now active, may pick new
		// layers.
		this->producerRtpStream = stream;

		EmitScore();

		if (IsActive())
		{
			MayChangeLayers();
		}
	}

	void SvcConsumer::ProducerRtpStreamScore(
		RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t score, uint8_t previousScore)
	{
		EmitScore();

		// The base check is used, not IsActive, so a producer score falling to 0 still reaches
		// MayChangeLayers, which then finds no usable layer.
		if (!RTC::Consumer::IsActive())
		{
			return;
		}

		// A stream that stays usable changes nothing under bitrate management:
		// the next distribution looks at it anyway.
		if (score > 0u && previousScore > 0u && this->externallyManagedBitrate)
		{
			return;
		}

		MayChangeLayers();
	}

	void SvcConsumer::ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool /*first*/)
	{
		// Nothing to align: one stream keeps the producer's timestamps.
	}

	uint8_t SvcConsumer::GetBitratePriority() const
	{
		// Returning 0 while inactive gives the consumer no priority in the distribution.
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");

		return IsActive() ? this->priority : 0u;
	}

	// Tries one step above the provisional layers: the next temporal layer of the provisional
	// spatial layer, or temporal layer 0 of a higher spatial layer. It returns the extra bitrate
	// that step needs, or 0 when no step fits.
	uint32_t SvcConsumer::IncreaseLayer(uint32_t bitrate, bool considerLoss)
	{
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");
		Assert(IsActive(), "should be active");

		// No step is offered when the producer stream is unusable or the provisional layers
		// already equal the preferred ones.
		if (
			this->producerRtpStream->GetScore() == 0u ||
			(this->provisionalSpatialLayer == this->preferredSpatialLayer &&
			 this->provisionalTemporalLayer == this->preferredTemporalLayer))
		{
			return 0u;
		}

		uint32_t virtualBitrate = bitrate;

		if (considerLoss)
		{
			// Fraction lost is out of 256. For example 5 gives 1.95%, so bitrate is multiplied by
			// 1.08; 64 gives 25%, so it is multiplied by 1 - 0.5 * 0.25 = 0.875.
			const float lossPercentage =
				static_cast<float>(this->rtpStream->GetFractionLost()) * 100.0f / 256.0f;

			// Low loss leaves room to probe upwards; high loss asks for less.
			if (lossPercentage < 2.0f)
			{
				virtualBitrate = static_cast<uint32_t>(static_cast<double>(bitrate) * 1.08);
			}
			else if (lossPercentage > 10.0f)
			{
				virtualBitrate = static_cast<uint32_t>(
					static_cast<double>(bitrate) * (1.0 - (0.5 * (lossPercentage / 100.0f))));
			}
		}

		const uint64_t nowMs = DepLibUV::NowMs();
		const auto spatialLayers = static_cast<int16_t>(this->producerRtpStream->GetSpatialLayers());
		const auto temporalLayers = static_cast<int16_t>(this->producerRtpStream->GetTemporalLayers());
		const int16_t currentSpatialLayer = this->encodingContext->GetCurrentSpatialLayer();
		uint32_t requiredBitrate { 0u };
		int16_t spatialLayer { 0 };
		int16_t temporalLayer { 0 };

		for (spatialLayer = 0; spatialLayer < spatialLayers; ++spatialLayer)
		{
			// Within the conservative window after a downgrade caused by bandwidth, and once some
			// layer is provisional, no step goes above the current spatial layer.
			if (
				nowMs - this->lastBweDowngradeMs < BweDowngradeConservativeMs &&
				this->provisionalSpatialLayer >= 0 && spatialLayer > currentSpatialLayer)
			{
				return 0u;
			}

			if (spatialLayer < this->provisionalSpatialLayer)
			{
				continue;
			}

			// For example, provisional (1,1) with 3 temporal layers tries (1,2); spatial layer 2
			// tries (2,0); spatial layers below the provisional one are skipped.
			temporalLayer = spatialLayer == this->provisionalSpatialLayer
												? static_cast<int16_t>(this->provisionalTemporalLayer + 1)
												: int16_t { 0 };

			if (temporalLayer < temporalLayers)
			{
				requiredBitrate = this->producerRtpStream->GetLayerBitrate(
					nowMs, static_cast<uint8_t>(spatialLayer), static_cast<uint8_t>(temporalLayer));

				// K-SVC: the new spatial layer replaces the provisional one, which
				// need not be sent any more.
				if (
					this->encodingContext->IsKSvc() && temporalLayer == 0 && requiredBitrate != 0u &&
					this->provisionalSpatialLayer != -1 && this->provisionalSpatialLayer < spatialLayer)
				{
					const uint32_t provisionalBitrate = this->producerRtpStream->GetSpatialLayerBitrate(
						nowMs, static_cast<uint8_t>(this->provisionalSpatialLayer));

					requiredBitrate =
						requiredBitrate > provisionalBitrate ? requiredBitrate - provisionalBitrate : 1u;
				}

				// A bitrate of 0 means nothing arrives on that layer, so the loop moves to the
				// next spatial layer.
				if (requiredBitrate != 0u)
				{
					break;
				}
			}

			// The loop never goes past the preferred spatial layer; if that layer has no step
			// left, nothing is offered.
			if (spatialLayer >= this->preferredSpatialLayer)
			{
				return 0u;
			}
		}

		if (requiredBitrate == 0u || requiredBitrate > virtualBitrate)
		{
			return 0u;
		}

		// Only recorded here; ApplyLayers turns it into the target.
		this->provisionalSpatialLayer = spatialLayer;
		this->provisionalTemporalLayer = temporalLayer;

		// Loss can raise the virtual bitrate above what was offered, but the claim never exceeds
		// the offer. For example, bitrate 1000, virtual 1080 and required 1050 returns 1000.
		return std::min(requiredBitrate, bitrate);
	}

	void SvcConsumer::ApplyLayers()
	{
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");
		Assert(IsActive(), "should be active");

		// Provisional layers are reset to -1 so the next distribution round starts IncreaseLayer
		// from nothing.
		const ConsumerTypes::VideoLayers provisional { this->provisionalSpatialLayer,
																									 this->provisionalTemporalLayer };

		this->provisionalSpatialLayer = -1;
		this->provisionalTemporalLayer = -1;

		if (
			provisional.spatial == this->encodingContext->GetTargetSpatialLayer() &&
			provisional.temporal == this->encodingContext->GetTargetTemporalLayer())
		{
			return;
		}

		UpdateTargetLayers(provisional.spatial, provisional.temporal);

		// A downgrade of a stream that has been sending for a while, below what
		// the endpoint prefers, is the estimate's doing.
		if (
			this->rtpStream->GetActiveMs() > BweDowngradeMinActiveMs &&
			this->encodingContext->GetTargetSpatialLayer() <
				this->encodingContext->GetCurrentSpatialLayer() &&
			this->preferredSpatialLayer >= this->encodingContext->GetCurrentSpatialLayer())
		{
			this->lastBweDowngradeMs = DepLibUV::NowMs();
		}
	}

	uint32_t SvcConsumer::GetDesiredBitrate() const
	{
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");

		if (!IsActive())
		{
			return 0u;
		}

		const uint64_t nowMs = DepLibUV::NowMs();
		uint32_t desiredBitrate { 0u };

		// K-SVC sends one spatial layer at a time; full SVC all up to the top.
		if (this->encodingContext->IsKSvc())
		{
			// Takes the largest single spatial layer bitrate, because only one spatial layer is
			// sent at a time.
			for (size_t spatialLayer { 0u }; spatialLayer < this->producerRtpStream->GetSpatialLayers();
					 ++spatialLayer)
			{
				desiredBitrate = std::max(
					desiredBitrate, this->producerRtpStream->GetSpatialLayerBitrate(
														nowMs, static_cast<uint8_t>(spatialLayer)));
			}
		}
		else
		{
			desiredBitrate = this->producerRtpStream->GetBitrate(nowMs);
		}

		// The result is at least the encoding's maxBitrate.
		return std::max(desiredBitrate, this->rtpParameters.encodings.front().maxBitrate);
	}

	void SvcConsumer::SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket)
	{
		const uint16_t seq = packet->GetSequenceNumber();

		// Each drop is reported to rtpSeqManager so that the outgoing sequence shows no gap for
		// it.
		if (
			!IsActive() || this->encodingContext->GetTargetSpatialLayer() == -1 ||
			this->encodingContext->GetTargetTemporalLayer() == -1)
		{
			this->rtpSeqManager.Drop(seq);

			return;
		}

		// While a key frame is awaited, other packets are kept in a buffer of at most
		// TargetLayerRetransmissionBufferSize entries, to be flushed after the key frame is sent.
		if (this->syncRequired && !packet->IsKeyFrame())
		{
			StorePacketInTargetLayerRetransmissionBuffer(
				this->targetLayerRetransmissionBuffer, TargetLayerRetransmissionBufferSize, packet,
				sharedPacket);

			return;
		}

		// Unknown payload type or padding only: nothing for the endpoint, and no
		// gap either.
		if (
			!this->supportedCodecPayloadTypes.test(packet->GetPayloadType()) ||
			packet->GetPayloadLength() == 0u)
		{
			this->rtpSeqManager.Drop(seq);

			return;
		}

		bool isSyncPacket { false };

		// A key frame with a supported payload that reaches this point ends the wait, so
		// isSyncPacket is true whenever this branch runs.
		if (this->syncRequired)
		{
			isSyncPacket = packet->IsKeyFrame();

			if (isSyncPacket)
			{
				LogDebugTag(
					rtp, "sync key frame received [ssrc:%u, seq:%hu, ts:%u]", packet->GetSsrc(), seq,
					packet->GetTimestamp());
			}

			// Syncing to seq - 1 makes the key frame the first packet on the new base. For
			// example, a key frame with seq 500 syncs to 499.
			this->rtpSeqManager.Sync(static_cast<uint16_t>(seq - 1u));
			this->encodingContext->SyncRequired();

			this->syncRequired = false;
		}

		const int16_t previousSpatialLayer = this->encodingContext->GetCurrentSpatialLayer();
		const int16_t previousTemporalLayer = this->encodingContext->GetCurrentTemporalLayer();
		bool marker { false };

		// Above the target layers, or not yet allowed to switch to this one.
		if (!packet->ProcessPayload(this->encodingContext.get(), marker))
		{
			this->rtpSeqManager.Drop(seq);

			return;
		}

		// Only an actual change of the current layers is notified.
		if (
			previousSpatialLayer != this->encodingContext->GetCurrentSpatialLayer() ||
			previousTemporalLayer != this->encodingContext->GetCurrentTemporalLayer())
		{
			EmitLayersChange();
		}

		uint16_t outputSeq { 0u };

		// A number dropped before has no place in the outgoing sequence any more.
		if (!this->rtpSeqManager.Input(seq, outputSeq))
		{
			packet->RestorePayload();

			return;
		}

		const uint32_t originalSsrc = packet->GetSsrc();
		const bool originalMarker = packet->HasMarker();

		// Headers are rewritten only for the send and restored afterwards, so the packet leaves
		// this method with the producer's SSRC, sequence number, marker and payload.
		packet->SetSsrc(this->rtpParameters.encodings.front().ssrc);
		packet->SetSequenceNumber(outputSeq);
		// The end of the frame as the endpoint receives it: the top forwarded
		// spatial layer's, not the producer's.
		packet->SetMarker(marker);

		if (isSyncPacket)
		{
			LogDebugTag(
				rtp, "sending sync packet [ssrc:%u, seq:%hu, ts:%u] from original [seq:%hu]",
				packet->GetSsrc(), outputSeq, packet->GetTimestamp(), seq);
		}

		const auto result = SendToStream(this->rtpStream, packet, sharedPacket);

		// A discarded packet is only logged; its outgoing sequence number is already taken.
		if (result == RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED)
		{
			LogWarnTag(
				rtp, "failed to send packet [ssrc:%u, seq:%hu, ts:%u] from original [ssrc:%u, seq:%hu]",
				packet->GetSsrc(), outputSeq, packet->GetTimestamp(), originalSsrc, seq);
		}

		packet->SetSsrc(originalSsrc);
		packet->SetSequenceNumber(seq);
		packet->SetMarker(originalMarker);
		packet->RestorePayload();

		// The stored copy keeps the header and payload as the producer sent them.
		if (
			result == RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED &&
			!sharedPacket.HasPacket())
		{
			sharedPacket.Assign(packet);
		}

		if (isSyncPacket)
		{
			// The buffered packets from before the key frame are flushed; the last argument tells
			// whether the key frame itself was sent.
			FlushTargetLayerRetransmissionBuffer(
				this->targetLayerRetransmissionBuffer, seq,
				result != RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED);
		}
	}

	void
	SvcConsumer::ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc)
	{
		// The request is always recorded on the send stream, but it is passed to the producer only
		// while the consumer is active.
		ReceiveKeyFrameRequestOfStream(this->rtpStream, messageType, ssrc);

		if (IsActive())
		{
			RequestKeyFrame();
		}
	}

	void SvcConsumer::HandleRequest(Channel::ChannelRequest* request)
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
				// GetBody is assumed to return the body; only the nested preferredLayers is
				// checked.
				const auto* layers =
					request->GetBody<FBS::Consumer::SetPreferredLayersRequest>()->preferredLayers();

				// Required by the schema, which nothing verifies.
				if (!layers)
				{
					ThrowTypeError("missing preferredLayers");
				}

				// The previous values let an unchanged preference skip recalculation.
				const ConsumerTypes::VideoLayers previous { this->preferredSpatialLayer,
																										this->preferredTemporalLayer };

				SetPreferredLayers(layers);

				auto& builder = Channel::ChannelRequest::bufferBuilder;
				const auto preferredLayers = FBS::Consumer::CreateConsumerLayers(
					builder, static_cast<uint8_t>(this->preferredSpatialLayer),
					static_cast<uint8_t>(this->preferredTemporalLayer));
				auto response = FBS::Consumer::CreateSetPreferredLayersResponse(builder, preferredLayers);

				// The response carries the clamped layers and is sent before any layer change.
				request->Accept(FBS::Response::Body::Consumer_SetPreferredLayersResponse, response);

				if (!IsActive() || previous == GetPreferredLayers())
				{
					break;
				}

				ConsumerTypes::VideoLayers newLayers;

				if (!RecalculateTargetLayers(newLayers))
				{
					break;
				}

				// Under external bitrate management the new target waits for the next
				// distribution; otherwise it applies at once.
				if (this->externallyManagedBitrate)
				{
					this->listener->OnConsumerNeedBitrateChange(this);
				}
				else
				{
					UpdateTargetLayers(newLayers.spatial, newLayers.temporal);
				}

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
				RTC::Consumer::HandleRequest(request);
			}
		}
	}

	void SvcConsumer::UserOnTransportConnected()
	{
		// After reconnecting, forwarding restarts only at a key frame.
		this->syncRequired = true;

		if (IsActive())
		{
			MayChangeLayers();
		}
	}

	void SvcConsumer::UserOnTransportDisconnected()
	{
		// Clearing the downgrade time lets a later connection climb layers without the
		// conservative window. Targeting -1 also resets the current layers.
		this->lastBweDowngradeMs = 0u;
		this->rtpStream->Pause();
		this->targetLayerRetransmissionBuffer.clear();

		UpdateTargetLayers(-1, -1);
	}

	void SvcConsumer::UserOnPaused()
	{
		this->lastBweDowngradeMs = 0u;
		this->rtpStream->Pause();
		this->targetLayerRetransmissionBuffer.clear();

		UpdateTargetLayers(-1, -1);

		// An externally managed consumer tells the listener it needs no bitrate while paused.
		if (this->externallyManagedBitrate)
		{
			this->listener->OnConsumerNeedZeroBitrate(this);
		}
	}

	void SvcConsumer::UserOnResumed()
	{
		this->syncRequired = true;

		if (IsActive())
		{
			MayChangeLayers();
		}
	}

	void SvcConsumer::OnRtpStreamScore(
		RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/)
	{
		EmitScore();

		// Only a consumer that manages its own bitrate recalculates layers on a score of its send
		// stream.
		if (!IsActive() || this->externallyManagedBitrate)
		{
			return;
		}

		ConsumerTypes::VideoLayers newLayers;

		if (RecalculateTargetLayers(newLayers))
		{
			UpdateTargetLayers(newLayers.spatial, newLayers.temporal);
		}
	}

	void SvcConsumer::OnRtpStreamRetransmitRtpPacket(
		RTC::RTP::RtpStreamSend* stream, RTC::RTP::Packet* packet)
	{
		RetransmitRtpPacket(stream, packet);
	}

	void SvcConsumer::SetPreferredLayers(const FBS::Consumer::ConsumerLayers* layers)
	{
		// Clamps like the constructor, but from the send stream's layer counts.
		const auto spatialLayers = static_cast<int16_t>(this->rtpStream->GetSpatialLayers());
		const auto temporalLayers = static_cast<int16_t>(this->rtpStream->GetTemporalLayers());

		this->preferredSpatialLayer = std::min(
			static_cast<int16_t>(layers->spatialLayer()), static_cast<int16_t>(spatialLayers - 1));
		this->preferredTemporalLayer = layers->temporalLayer().has_value()
																		 ? std::min(
																				 static_cast<int16_t>(layers->temporalLayer().value()),
																				 static_cast<int16_t>(temporalLayers - 1))
																		 : static_cast<int16_t>(temporalLayers - 1);
	}

	void SvcConsumer::RequestKeyFrame()
	{
		if (!IsVideo())
		{
			return;
		}

		// The key frame is asked for on the single consumable SSRC, and only for video.
		this->listener->OnConsumerKeyFrameRequested(this, this->consumableRtpEncodings.front().ssrc);
	}

	void SvcConsumer::MayChangeLayers()
	{
		ConsumerTypes::VideoLayers newLayers;

		if (!RecalculateTargetLayers(newLayers))
		{
			return;
		}

		if (!this->externallyManagedBitrate)
		{
			UpdateTargetLayers(newLayers.spatial, newLayers.temporal);

			return;
		}

		// A temporal change alone waits for the next distribution.
		if (newLayers.spatial != this->encodingContext->GetTargetSpatialLayer())
		{
			this->listener->OnConsumerNeedBitrateChange(this);
		}
	}

	// Picks the highest spatial layer at or below the preferred one that has incoming bitrate, or
	// else the first one above it with bitrate. For example, preferred 1 with only layer 2
	// receiving gives spatial 2 and temporal 0.
	bool SvcConsumer::RecalculateTargetLayers(ConsumerTypes::VideoLayers& newLayers) const
	{
		newLayers = {};

		if (this->producerRtpStream && this->producerRtpStream->GetScore() > 0u)
		{
			const uint64_t nowMs = DepLibUV::NowMs();
			const auto spatialLayers = static_cast<int16_t>(this->producerRtpStream->GetSpatialLayers());
			const int16_t currentSpatialLayer = this->encodingContext->GetCurrentSpatialLayer();

			for (int16_t spatialLayer { 0 }; spatialLayer < spatialLayers; ++spatialLayer)
			{
				// Hold back upgrades for a while after a downgrade caused by bandwidth.
				if (
					nowMs - this->lastBweDowngradeMs < BweDowngradeConservativeMs && newLayers.spatial >= 0 &&
					spatialLayer > currentSpatialLayer)
				{
					continue;
				}

				// Nothing arrives on it.
				if (
					this->producerRtpStream->GetSpatialLayerBitrate(
						nowMs, static_cast<uint8_t>(spatialLayer)) == 0u)
				{
					continue;
				}

				newLayers.spatial = spatialLayer;

				if (spatialLayer >= this->preferredSpatialLayer)
				{
					break;
				}
			}
		}

		if (newLayers.spatial >= 0)
		{
			// At the preferred spatial layer the preferred temporal layer is used; below it the
			// top temporal layer; above it temporal layer 0.
			if (newLayers.spatial == this->preferredSpatialLayer)
			{
				newLayers.temporal = this->preferredTemporalLayer;
			}
			else if (newLayers.spatial < this->preferredSpatialLayer)
			{
				newLayers.temporal = static_cast<int16_t>(this->rtpStream->GetTemporalLayers() - 1);
			}
			else
			{
				newLayers.temporal = 0;
			}
		}

		return newLayers.spatial != this->encodingContext->GetTargetSpatialLayer() ||
					 newLayers.temporal != this->encodingContext->GetTargetTemporalLayer();
	}

	void
	SvcConsumer::UpdateTargetLayers(int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer)
	{
		// A spatial target of -1 clears target and current layers together, so SendRtpPacket drops
		// everything and the endpoint is told no layers are sent.
		if (newTargetSpatialLayer == -1)
		{
			this->encodingContext->SetTargetSpatialLayer(-1);
			this->encodingContext->SetTargetTemporalLayer(-1);
			this->encodingContext->SetCurrentSpatialLayer(-1);
			this->encodingContext->SetCurrentTemporalLayer(-1);

			LogDebugTag(
				svc, "target layers changed [spatial:-1, temporal:-1, consumerId:%s]", this->id.c_str());

			EmitLayersChange();

			return;
		}

		this->encodingContext->SetTargetSpatialLayer(newTargetSpatialLayer);
		this->encodingContext->SetTargetTemporalLayer(newTargetTemporalLayer);

		LogDebugTag(
			svc, "target layers changed [spatial:%hi, temporal:%hi, consumerId:%s]",
			newTargetSpatialLayer, newTargetTemporalLayer, this->id.c_str());

		const int16_t currentSpatialLayer = this->encodingContext->GetCurrentSpatialLayer();

		// Higher layers depend on a key frame of their own; in K-SVC so does any
		// other layer. Full SVC goes down at the end of a frame.
		if (
			newTargetSpatialLayer != currentSpatialLayer &&
			(this->encodingContext->IsKSvc() || newTargetSpatialLayer > currentSpatialLayer))
		{
			RequestKeyFrame();
		}
	}

	void SvcConsumer::EmitLayersChange() const
	{
		const int16_t spatialLayer = this->encodingContext->GetCurrentSpatialLayer();
		const int16_t temporalLayer = this->encodingContext->GetCurrentTemporalLayer();

		LogDebugTag(
			svc, "current layers changed to [spatial:%hi, temporal:%hi, consumerId:%s]", spatialLayer,
			temporalLayer, this->id.c_str());

		auto& builder = this->shared->channelNotifier->builder;
		flatbuffers::Offset<FBS::Consumer::ConsumerLayers> layers;

		// With no current spatial layer the layers offset stays null, and a negative temporal
		// layer is sent as absent.
		if (spatialLayer >= 0)
		{
			layers = FBS::Consumer::CreateConsumerLayers(
				builder, static_cast<uint8_t>(spatialLayer),
				temporalLayer >= 0 ? flatbuffers::Optional<uint8_t>(static_cast<uint8_t>(temporalLayer))
													 : flatbuffers::nullopt);
		}

		auto notification = FBS::Consumer::CreateLayersChangeNotification(builder, layers);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::CONSUMER_LAYERS_CHANGE,
			FBS::Notification::Body::Consumer_LayersChangeNotification, notification);
	}
} // namespace RTC
