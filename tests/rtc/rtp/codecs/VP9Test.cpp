#include "rtc/rtp/codecs/VP9.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/DeathTest.hpp"
#include "tests/rtc/rtp/codecs/CodecHelpers.hpp"

using namespace CodecHelpers;
using VP9 = RTC::RTP::Codecs::VP9;

namespace
{
	// One packet of a layered (non-flexible) VP9 picture.
	struct Vp9
	{
		uint16_t pictureId;
		uint8_t spatial;
		uint8_t temporal;
		bool p;
		bool b { true };
		bool e { true };
		bool u { false };
		bool d { false };
		uint8_t tl0PictureIndex { 0u };
		bool sevenBits { false };

		Bytes Payload() const
		{
			const uint8_t byte0 =
				0x80 | 0x20 | (this->p ? 0x40 : 0) | (this->b ? 0x08 : 0) | (this->e ? 0x04 : 0);
			Bytes bytes { byte0 };

			if (this->sevenBits)
			{
				bytes.push_back(static_cast<uint8_t>(this->pictureId & 0x7F));
			}
			else
			{
				bytes.push_back(static_cast<uint8_t>(0x80 | (this->pictureId >> 8)));
				bytes.push_back(static_cast<uint8_t>(this->pictureId));
			}

			bytes.push_back(static_cast<uint8_t>(
				this->temporal << 5 | (this->u ? 0x10 : 0) | this->spatial << 1 | (this->d ? 1 : 0)));
			bytes.push_back(this->tl0PictureIndex);
			bytes.push_back(0xAA);

			return bytes;
		}
	};

	struct Result
	{
		bool forwarded;
		bool marker;
	};

	Result Send(VP9::EncodingContext* context, const Vp9& vp9)
	{
		PacketHelpers::Storage storage;
		auto packet = MakePacket(storage, vp9.Payload());
		const auto before = PacketHelpers::BytesOf(*packet);

		VP9::ProcessRtpPacket(packet.get());

		Result result { false, false };

		result.forwarded = packet->ProcessPayload(context, result.marker);
		packet->RestorePayload();

		// VP9 descriptors are forwarded as received.
		EXPECT_EQ(PacketHelpers::BytesOf(*packet), before);

		return result;
	}

	// Three spatial layers, temporal pattern 0 2 1 2, one packet per layer
	// frame. Picture 0 is the key picture (its upper layers predicted from the
	// layer below only). Full SVC: later upper layers also predict from the
	// layer below; K-SVC: later frames predict within their layer only.
	std::vector<Vp9> Series(bool ksvc, uint16_t pictures)
	{
		static constexpr uint8_t pattern[4] = { 0, 2, 1, 2 };
		std::vector<Vp9> series;

		for (uint16_t picture { 0u }; picture < pictures; ++picture)
		{
			const uint8_t temporal = pattern[picture % 4u];

			for (uint8_t spatial { 0u }; spatial < 3u; ++spatial)
			{
				Vp9 vp9 { static_cast<uint16_t>(100u + picture), spatial, temporal, picture != 0u };

				vp9.u = temporal > 0u;
				vp9.d = spatial > 0u && (picture == 0u || !ksvc);
				vp9.tl0PictureIndex = static_cast<uint8_t>(picture / 4u);
				series.push_back(vp9);
			}
		}

		return series;
	}
} // namespace

TEST(RtpCodecsVP9, Parse)
{
	struct Case
	{
		const char* name;
		Bytes bytes;
		bool valid;
		bool keyFrame;
		bool hasPictureId;
		bool hasTl0PictureIndex;
	};

	const Case cases[] = {
		{ "no picture id, no layers, P=0 B=1", { 0x08 }, true, true, false, false },
		{ "P set: inter frame", { 0x48 }, true, false, false, false },
		{ "I without picture id", { 0x80 }, false, false, false, false },
		{ "M without second byte", { 0x80, 0x80 }, false, false, false, false },
		{ "7-bit picture id", { 0x88, 0x7F }, true, true, true, false },
		{ "L ends at the layer byte", { 0x28, 0x00 }, false, false, false, false },
		{ "L ends at the layer byte, flexible", { 0x38, 0x00 }, false, false, false, false },
		{ "flexible: no TL0PICIDX", { 0x38, 0x00, 0x01 }, true, true, false, false },
		{ "L, S = 1: not a key frame", { 0x28, 0x02, 0x00 }, true, false, false, true },
		{ "AC 80 05 00 00", { 0xAC, 0x80, 0x05, 0x00, 0x00 }, true, true, true, true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto descriptor = VP9::Parse(c.bytes.data(), c.bytes.size());

		ASSERT_EQ(descriptor != nullptr, c.valid);

		if (descriptor)
		{
			EXPECT_EQ(descriptor->isKeyFrame, c.keyFrame);
			EXPECT_EQ(descriptor->hasPictureId, c.hasPictureId);
			EXPECT_EQ(descriptor->hasTl0PictureIndex, c.hasTl0PictureIndex);
		}
	}

	EXPECT_EQ(VP9::Parse(nullptr, 0), nullptr);

	const Vp9 layered { 0x1234, 2, 3, true, true, false, true, true, 9 };
	const auto bytes = layered.Payload();
	const auto descriptor = VP9::Parse(bytes.data(), bytes.size());

	ASSERT_NE(descriptor, nullptr);
	EXPECT_EQ(descriptor->pictureId, 0x1234u);
	EXPECT_TRUE(descriptor->hasTwoBytesPictureId);
	EXPECT_EQ(descriptor->slIndex, 2u);
	EXPECT_EQ(descriptor->tlIndex, 3u);
	EXPECT_EQ(descriptor->switchingUpPoint, 1u);
	EXPECT_EQ(descriptor->interLayerDependency, 1u);
	EXPECT_EQ(descriptor->tl0PictureIndex, 9u);
	EXPECT_EQ(descriptor->e, 0u);
}

TEST(RtpCodecsVP9, LayersAndDump)
{
	PacketHelpers::Storage storage;
	const Vp9 vp9 { 0x1234, 2, 1, true, false, true, true, true, 9 };
	auto packet = MakePacket(storage, vp9.Payload());

	VP9::ProcessRtpPacket(packet.get());
	EXPECT_EQ(packet->GetSpatialLayer(), 2u);
	EXPECT_EQ(packet->GetTemporalLayer(), 1u);
	EXPECT_FALSE(packet->IsKeyFrame());
	// Nothing is rewritten, so nothing is kept for a retransmission.
	EXPECT_EQ(packet->GetPayloadEncoder(), nullptr);

	const auto descriptor = VP9::Parse(packet->GetPayload(), packet->GetPayloadLength());
	TestLogSink sink;

	ASSERT_NE(descriptor, nullptr);
	descriptor->Dump(1);

	const std::vector<std::string> expected = {
		"X  <VP9::PayloadDescriptor>",
		"X    i:1|p:1|l:1|f:0|b:0|e:1|v:0",
		"X    pictureId: 4660",
		"X    slIndex: 2",
		"X    tlIndex: 1",
		"X    tl0PictureIndex: 9",
		"X    interLayerDependency: 1",
		"X    switchingUpPoint: 1",
		"X    isKeyFrame: false",
		"X    hasPictureId: true",
		"X    hasOneBytePictureId: false",
		"X    hasTwoBytesPictureId: true",
		"X    hasTl0PictureIndex: true",
		"X    hasSlIndex: true",
		"X    hasTlIndex: true",
		"X  </VP9::PayloadDescriptor>",
	};

	EXPECT_EQ(sink.lines, expected);
}

TEST(RtpCodecsVP9, SpatialUpgradeWaitsForAKeyFrame)
{
	auto context = MakeContext<VP9::EncodingContext>(2, 3, 1, 0);

	context->SetCurrentSpatialLayer(0);
	context->SetCurrentTemporalLayer(2);

	EXPECT_FALSE(Send(context.get(), { 10, 1, 0, true }).forwarded);

	// The key frame switches to layer 1 and resets the temporal layer to 0
	// before the temporal test.
	EXPECT_TRUE(Send(context.get(), { 11, 0, 0, false }).forwarded);
	EXPECT_EQ(context->GetCurrentSpatialLayer(), 1);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);

	const auto upper = Send(context.get(), { 11, 1, 0, false });

	EXPECT_TRUE(upper.forwarded);
	EXPECT_TRUE(upper.marker);
}

TEST(RtpCodecsVP9, FullSvcDownAtTheEndOfATargetLayerFrame)
{
	auto context = MakeContext<VP9::EncodingContext>(2, 1, 0, 0);

	context->SetCurrentSpatialLayer(1);
	context->SetCurrentTemporalLayer(0);

	EXPECT_TRUE(Send(context.get(), { 20, 0, 0, true, true, false }).forwarded);
	EXPECT_TRUE(Send(context.get(), { 20, 1, 0, true }).forwarded);

	// Layer 0 with E switches down and is itself the end of the frame.
	const auto down = Send(context.get(), { 21, 0, 0, true });

	EXPECT_TRUE(down.forwarded);
	EXPECT_TRUE(down.marker);
	EXPECT_EQ(context->GetCurrentSpatialLayer(), 0);
	EXPECT_FALSE(Send(context.get(), { 21, 1, 0, true }).forwarded);
}

TEST(RtpCodecsVP9, KSvcDropsPredictedFramesOfOtherLayers)
{
	auto context = MakeContext<VP9::EncodingContext>(2, 1, 1, 0, true);

	context->SetCurrentSpatialLayer(1);
	context->SetCurrentTemporalLayer(0);

	EXPECT_FALSE(Send(context.get(), { 30, 0, 0, true }).forwarded);
	EXPECT_TRUE(Send(context.get(), { 30, 1, 0, true }).forwarded);

	// Down in K-SVC needs a key frame, not the end of a frame.
	context->SetTargetSpatialLayer(0);
	EXPECT_FALSE(Send(context.get(), { 31, 0, 0, true }).forwarded);
	EXPECT_EQ(context->GetCurrentSpatialLayer(), 1);
	EXPECT_TRUE(Send(context.get(), { 32, 0, 0, false }).forwarded);
	EXPECT_EQ(context->GetCurrentSpatialLayer(), 0);
}

TEST(RtpCodecsVP9, TemporalUpgradeAtSwitchingUpPoints)
{
	auto context = MakeContext<VP9::EncodingContext>(1, 3, 0, 2);

	context->SetCurrentSpatialLayer(0);
	context->SetCurrentTemporalLayer(0);

	// B set but no U: no switch.
	Vp9 noSwitch { 40, 0, 2, true };
	EXPECT_FALSE(Send(context.get(), noSwitch).forwarded);

	Vp9 layer1 { 41, 0, 1, true };
	layer1.u = true;
	EXPECT_TRUE(Send(context.get(), layer1).forwarded);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 1);

	// Once at the target, a switching-up point above it does not switch.
	context->SetTargetTemporalLayer(1);

	Vp9 above { 42, 0, 2, true };
	above.u = true;
	EXPECT_FALSE(Send(context.get(), above).forwarded);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 1);

	// Down at the end of a frame of the target layer.
	context->SetTargetTemporalLayer(0);
	EXPECT_TRUE(Send(context.get(), { 43, 0, 0, true }).forwarded);
	EXPECT_EQ(context->GetCurrentTemporalLayer(), 0);
}

// A late packet of an older picture is judged by the layer that was in force
// when its picture went out.
TEST(RtpCodecsVP9, LatePacketsUseTheLayerOfTheirPicture)
{
	auto context = MakeContext<VP9::EncodingContext>(3, 1, 2, 0);

	for (uint8_t spatial { 0u }; spatial < 3u; ++spatial)
	{
		ASSERT_TRUE(Send(context.get(), { 50, spatial, 0, spatial > 0u }).forwarded);
	}

	ASSERT_EQ(context->GetCurrentSpatialLayer(), 2);

	// Picture 51 goes out at layer 2, but its top layer arrives late.
	ASSERT_TRUE(Send(context.get(), { 51, 0, 0, true }).forwarded);
	ASSERT_TRUE(Send(context.get(), { 51, 1, 0, true }).forwarded);

	context->SetTargetSpatialLayer(0);
	ASSERT_TRUE(Send(context.get(), { 52, 0, 0, true }).forwarded);
	ASSERT_EQ(context->GetCurrentSpatialLayer(), 0);

	EXPECT_TRUE(Send(context.get(), { 51, 2, 0, true }).forwarded);
	EXPECT_FALSE(Send(context.get(), { 52, 1, 0, true }).forwarded);
}

// Two spatial layers at target 0 through the wrap of the picture id, then an
// upgrade at a key picture and a downgrade at the end of a frame: a picture
// after the wrap is newer than the ones before it, with 7-bit ids as with
// 15-bit ones.
TEST(RtpCodecsVP9, LayersSwitchAcrossThePictureIdWrap)
{
	for (const bool sevenBits : { true, false })
	{
		SCOPED_TRACE(sevenBits ? "7-bit picture ids" : "15-bit picture ids");

		const uint16_t maxPictureId = sevenBits ? 127u : 32767u;
		uint16_t nextPictureId = maxPictureId - 3u;
		auto context = MakeContext<VP9::EncodingContext>(2, 1, 0, 0);

		// As a consumer starts: the first picture id starts the count.
		context->SyncRequired();

		const auto picture = [&](uint8_t spatial, bool p)
		{
			Vp9 vp9 { nextPictureId, spatial, 0, p };

			vp9.d = spatial > 0u;
			vp9.sevenBits = sevenBits;

			return vp9;
		};
		const auto advance = [&]
		{ nextPictureId = nextPictureId == maxPictureId ? 0u : nextPictureId + 1u; };

		for (int i { 0 }; i < 8; ++i, advance())
		{
			EXPECT_TRUE(Send(context.get(), picture(0, i > 0)).forwarded);
			EXPECT_FALSE(Send(context.get(), picture(1, i > 0)).forwarded);
		}

		ASSERT_EQ(nextPictureId, 4u);

		context->SetTargetSpatialLayer(1);
		EXPECT_TRUE(Send(context.get(), picture(0, false)).forwarded);
		EXPECT_EQ(context->GetCurrentSpatialLayer(), 1);
		EXPECT_TRUE(Send(context.get(), picture(1, false)).forwarded);
		advance();

		context->SetTargetSpatialLayer(0);
		EXPECT_TRUE(Send(context.get(), picture(0, true)).forwarded);
		EXPECT_EQ(context->GetCurrentSpatialLayer(), 0);
		EXPECT_FALSE(Send(context.get(), picture(1, true)).forwarded);
	}
}

TEST(RtpCodecsVP9, TooHighLayersAreRefused)
{
	auto context = MakeContext<VP9::EncodingContext>(2, 2, 1, 1);
	PacketHelpers::LogCapture log;

	EXPECT_FALSE(Send(context.get(), { 60, 2, 0, false }).forwarded);
	EXPECT_TRUE(log.Contains("too high packet layers 2:0"));
	EXPECT_FALSE(Send(context.get(), { 60, 0, 2, false }).forwarded);
	EXPECT_TRUE(log.Contains("too high packet layers 0:2"));
}

// Every spatial and temporal target over an L3T3 series and a K-SVC series.
// The upgrade from layer 0 goes to the layer of the first switching-up point,
// picture 101 of layer 2, also for a target of 1; picture 102, a frame of
// layer 1 that ends, brings it down to the target.
TEST(RtpCodecsVP9, LayerSeriesPerTarget)
{
	for (const bool ksvc : { false, true })
	{
		const auto series = Series(ksvc, 12);

		for (int16_t targetSpatial { 0 }; targetSpatial < 3; ++targetSpatial)
		{
			for (int16_t targetTemporal { 0 }; targetTemporal < 3; ++targetTemporal)
			{
				SCOPED_TRACE(
					::testing::Message() << (ksvc ? "K-SVC" : "full SVC") << " target " << targetSpatial
															 << ":" << targetTemporal);
				auto context = MakeContext<VP9::EncodingContext>(3, 3, targetSpatial, targetTemporal, ksvc);

				for (const auto& vp9 : series)
				{
					const bool keyPicture = vp9.pictureId == 100u;
					const bool firstUpgrade = vp9.pictureId == 101u && targetTemporal > 0;
					const bool wanted = vp9.spatial <= targetSpatial &&
															(vp9.temporal <= targetTemporal || firstUpgrade) &&
															(!ksvc || keyPicture || vp9.spatial == targetSpatial);
					const auto result = Send(context.get(), vp9);

					ASSERT_EQ(result.forwarded, wanted) << "picture " << vp9.pictureId << " layer "
																							<< int { vp9.spatial } << ":" << int { vp9.temporal };
					EXPECT_EQ(result.marker, wanted && vp9.spatial == targetSpatial);
				}

				EXPECT_EQ(context->GetCurrentSpatialLayer(), targetSpatial);
				EXPECT_EQ(context->GetCurrentTemporalLayer(), targetTemporal);
			}
		}
	}
}

TEST(RtpCodecsVP9DeathTest, NegativeTargetsAbort)
{
	auto noSpatial = MakeContext<VP9::EncodingContext>(1, 1, -1, 0);
	auto noTemporal = MakeContext<VP9::EncodingContext>(1, 1, 0, -1);

	EXPECT_DEATH(
		Send(noSpatial.get(), { 1, 0, 0, false }),
		"VP9::Process.*context->GetTargetSpatialLayer\\(\\) >= 0.*target spatial layer cannot be -1");
	EXPECT_DEATH(
		Send(noTemporal.get(), { 1, 0, 0, false }),
		"context->GetTargetTemporalLayer\\(\\) >= 0.*target temporal layer cannot be -1");
}
