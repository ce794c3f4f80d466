#pragma once

namespace webrtc
{
	// Initial state of the Kalman filter of the overuse estimator.
	struct OverUseDetectorOptions
	{
		double initial_slope { 8.0 / 512.0 };
		double initial_offset { 0.0 };
		double initial_e[2][2] { { 100.0, 0.0 }, { 0.0, 1e-1 } };
		double initial_process_noise[2] { 1e-13, 1e-3 };
		double initial_avg_noise { 0.0 };
		double initial_var_noise { 50.0 };
	};
} // namespace webrtc
