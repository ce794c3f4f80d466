#pragma once

#include <cstdint>

#include "rtc/rtp/codecs/PictureIdList.hpp"

namespace RTC::RTP::Codecs
{
	// One consumer's codec state: layer counts, target and current layers
	// (-1: none). Only the consumer writes the targets; handlers move the
	// current layers towards them in Process.
	class EncodingContext
	{
	public:
		struct Params
		{
			uint8_t spatialLayers { 1u };
			uint8_t temporalLayers { 1u };
			bool ksvc { false };
		};

	public:
		explicit EncodingContext(const Params& initialParams) : params(initialParams) {}
		virtual ~EncodingContext() = default;

	public:
		// The consumer re-synchronised its outgoing stream.
		virtual void SyncRequired() = 0;

	public:
		uint8_t GetSpatialLayers() const { return this->params.spatialLayers; }
		uint8_t GetTemporalLayers() const { return this->params.temporalLayers; }
		bool IsKSvc() const { return this->params.ksvc; }
		int16_t GetTargetSpatialLayer() const { return this->targetSpatialLayer; }
		int16_t GetTargetTemporalLayer() const { return this->targetTemporalLayer; }
		int16_t GetCurrentSpatialLayer() const { return this->currentSpatialLayer; }
		int16_t GetCurrentTemporalLayer() const { return this->currentTemporalLayer; }
		bool GetIgnoreDtx() const { return this->ignoreDtx; }
		void SetTargetSpatialLayer(int16_t layer) { this->targetSpatialLayer = layer; }
		void SetTargetTemporalLayer(int16_t layer) { this->targetTemporalLayer = layer; }
		void SetCurrentSpatialLayer(int16_t layer) { this->currentSpatialLayer = layer; }
		void SetCurrentTemporalLayer(int16_t layer) { this->currentTemporalLayer = layer; }
		void SetIgnoreDtx(bool value) { this->ignoreDtx = value; }
		PictureIdList& GetSpatialPictureIdList() { return this->spatialPictureIdList; }
		PictureIdList& GetTemporalPictureIdList() { return this->temporalPictureIdList; }

	private:
		Params params;
		int16_t targetSpatialLayer { -1 };
		int16_t targetTemporalLayer { -1 };
		int16_t currentSpatialLayer { -1 };
		int16_t currentTemporalLayer { -1 };
		bool ignoreDtx { false };
		// Layer changes by picture id; only the VP9 handler uses them.
		PictureIdList spatialPictureIdList;
		PictureIdList temporalPictureIdList;
	};
} // namespace RTC::RTP::Codecs
