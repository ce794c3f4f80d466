#include "rtc/rtp/codecs/PictureIdList.hpp"

#include <gtest/gtest.h>

using RTC::RTP::Codecs::PictureIdList;

TEST(RtpCodecsPictureIdList, LayerInForceAtAPictureId)
{
	PictureIdList list;

	EXPECT_EQ(list.GetLayer(10), -1);

	// One entry cannot tell: the caller then uses its current layer.
	list.Push(10, 2);
	EXPECT_EQ(list.GetLayer(11), -1);

	list.Push(20, 0);
	list.Push(30, 1);

	EXPECT_EQ(list.GetLayer(10), 2);
	EXPECT_EQ(list.GetLayer(19), 2);
	EXPECT_EQ(list.GetLayer(20), 0);
	EXPECT_EQ(list.GetLayer(29), 0);
	// At or after the newest change: the list does not say.
	EXPECT_EQ(list.GetLayer(30), -1);
	EXPECT_EQ(list.GetLayer(40), -1);
}

TEST(RtpCodecsPictureIdList, WrapsIn15Bits)
{
	PictureIdList list;

	list.Push(32760, 1);
	list.Push(4, 2);
	// 5 + 32767 - 32760 = 12 away: the entry at 32760 stays.
	list.Push(5, 0);

	EXPECT_EQ(list.GetSize(), 3u);
	EXPECT_EQ(list.GetLayer(32765), 1);
	EXPECT_EQ(list.GetLayer(4), 2);
}

TEST(RtpCodecsPictureIdList, ForgetsEntriesOverAThousandBehind)
{
	PictureIdList list;

	list.Push(100, 0);
	list.Push(200, 1);
	list.Push(1100, 2); // 1000 behind: both stay
	EXPECT_EQ(list.GetSize(), 3u);

	list.Push(1101, 0); // 100 is now 1001 behind
	EXPECT_EQ(list.GetSize(), 3u);
	EXPECT_EQ(list.GetLayer(300), 1);

	// The same picture id again counts as a full turn away.
	PictureIdList repeated;

	repeated.Push(7, 0);
	repeated.Push(7, 1);
	EXPECT_EQ(repeated.GetSize(), 1u);
}
