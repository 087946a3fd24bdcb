#!/usr/bin/env python3
"""Expands the condensed engine parameter table into data/embed/numeric_data.json.

The table below lists each of the 100 engine parameters once, in the key order
of every profile row: either one value shared by all ten rows or the ten values
of rows 0 through 9 separated by " / ", followed by the value of the
"constructor" object. The per-control tables (segmentation by complexity,
curves by curve complexity, smoothing by anti-alias flag and smoothness)
follow. A number written without a fraction or exponent stays a JSON integer,
any other becomes a JSON float, and floats keep their shortest round-trip text.

Output: two-space indentation, CR LF line ends, the last line ended too.
Run from anywhere: python3 data/make_numeric_data.py
"""

import json
import os
import sys

PARAMETERS = """
| 1 | "Shared::is_anti_aliased" | number | 0 / 0 / 0 / 0 / 1 / 1 / 1 / 0 / 0 / 0 | 1 |
| 2 | "Shared::image_type_code" | number | 9 / 0 / 1 / 2 / 3 / 4 / 5 / 6 / 7 / 8 | 0 |
| 3 | "Preprocessor::filter_type" | number | 1 | 1 |
| 4 | "Preprocessor::reduce_noise_order" | number | 0 / 0 / 0 / 0 / 2 / 1 / 0 / 3 / 2 / 1 | 1 |
| 5 | "PaletteFinder::cost_per_color" | number | 0.15000000596046448 | 0.30000001192092896 |
| 6 | "PaletteFinder::use_16_hist_bins" | number | 1 | 1 |
| 7 | "PaletteFinder::use_26_connected_peaks" | number | 1 | 1 |
| 8 | "EdgeImage::edge_weight_scale" | number | 42.0 | 50.0 |
| 9 | "EdgeImage::edge_weight_floor" | number | 0.0032 | 0.01 |
| 10 | "Segmenter::max_iterations" | number | 5 / 50 / 50 / 50 / 50 / 50 / 50 / 100 / 75 / 50 | 50 |
| 11 | "Segmenter::lambda_pre" | number | 9.999999747378752e-06 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 0.0010000000474974513 / 0.0010000000474974513 / 0.0010000000474974513 | 9.999999747378752e-05 |
| 12 | "Segmenter::lambda_initial" | number | 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 0.0010000000474974513 / 0.0010000000474974513 / 0.0010000000474974513 | 9.999999747378752e-05 |
| 13 | "Segmenter::lambda_final" | number | 0.10000000149011612 / 1.0 / 0.5 / 0.10000000149011612 / 1.0 / 0.5 / 0.10000000149011612 / 10.0 / 1.0 / 0.10000000149011612 | 0.05000000074505806 |
| 14 | "Segmenter::min_num_pixels" | number | 0 / 4 / 4 / 3 / 0 / 0 / 0 / 2 / 4 / 7 | 0 |
| 15 | "Segmenter::num_iter_btwn_renum" | number | 1 / 1 / 1 / 1 / 5 / 5 / 5 / 1 / 1 / 1 | 5 |
| 16 | "Segmenter::rise_fraction" | number | 0.4000000059604645 | 0.4000000059604645 |
| 17 | "Segmenter::size_penalty_weight" | number | 0.0 | 0.0 |
| 18 | "Segmenter::size_penalty_power" | number | 1.0 | 1.0 |
| 19 | "Segmenter::use_over_seg_diag_extr" | number | 0 / 1 / 1 / 1 / 0 / 0 / 0 / 0 / 0 / 0 | 0 |
| 20 | "SubPixelSegmenter::lambda_f" | number | 0.10000000149011612 | 0.05000000074505806 |
| 21 | "SubPixelSegmenter::beach_lambda_f" | number | 9.999999747378752e-06 | 9.999999747378752e-06 |
| 22 | "SubPixelSegmenter::color_cluster_margin" | number | 0.10000000149011612 | 0.10000000149011612 |
| 23 | "SubPixelSegmenter::use_connected_24_iteration" | number | 0 | 0 |
| 24 | "SuperPixelSegmenter::lambda_f" | number | 0.009999999776482582 | 0.009999999776482582 |
| 25 | "SuperPixelSegmenter::use_connected_24_iteration" | number | 0 | 0 |
| 26 | "SubPixelSegmentation::self_weight_eps" | number | 0.10000000149011612 | 0.10000000149011612 |
| 27 | "SubPixelSegmentation::self_weight_penalty_low" | number | 0.009999999776482582 | 0.009999999776482582 |
| 28 | "SubPixelSegmentation::self_weight_penalty_high" | number | 1.0 | 1.0 |
| 29 | "SuperPixels::self_weight_eps" | number | 0.10000000149011612 | 0.10000000149011612 |
| 30 | "SuperPixels::self_weight_penalty_low" | number | 0.009999999776482582 | 0.009999999776482582 |
| 31 | "SuperPixels::self_weight_penalty_high" | number | 1.0 | 1.0 |
| 32 | "FlowField::affinity_cost_scale" | number | 9.999999747378752e-05 | 9.999999747378752e-05 |
| 33 | "ContourSmoother::measurement_types" | 3 numbers | [0, 0, 0] / [0, 0, 0] / [0, 0, 0] / [0, 0, 0] / [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [0, 0, 0] / [0, 0, 0] / [0, 0, 0] | [1, 1, 1] |
| 34 | "ContourSmoother::optimizer_type" | 3 numbers | [0, 0, 0] | [0, 0, 0] |
| 35 | "ContourSmoother::prior_types" | 3 numbers | [3, 3, 3] | [1, 1, 1] |
| 36 | "ContourSmoother::prior_strengths" | 3 numbers | [10.0, 10.0, 10.0] / [20.0, 20.0, 20.0] / [10.0, 10.0, 20.0] / [10.0, 10.0, 20.0] / [5.0, 5.0, 5.0] / [1.0, 1.0, 1.0] / [0.1, 0.02, 0.9] / [5.0, 1.0, 1.0] / [2.0, 1.0, 1.0] / [1.0, 1.0, 1.0] | [1.0, 1.0, 1.0] |
| 37 | "ContourSmoother::length_penalty_weights" | 3 numbers | [5.0, 0.5, 0.5] / [5.0, 0.5, 0.1] / [5.0, 0.5, 0.1] / [5.0, 0.5, 0.1] / [5.0, 0.5, 0.5] / [5.0, 0.5, 0.5] / [0.5, 0.1, 0.01] / [0.5, 0.5, 0.5] / [0.5, 0.5, 0.5] / [0.5, 0.5, 0.5] | [0.1, 0.1, 0.1] |
| 38 | "ContourSmoother::do_puncture_corners" | 3 numbers | [0, 1, 0] / [0, 1, 0] / [0, 1, 0] / [0, 1, 0] / [0, 1, 0] / [0, 1, 0] / [0, 1, 0] / [0, 0, 0] / [0, 0, 0] / [0, 1, 0] | [0, 0, 0] |
| 39 | "ContourSmoother::is_enabled" | 3 numbers | [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [1, 0, 0] / [1, 0, 0] / [1, 0, 0] | [1, 1, 1] |
| 40 | "ContourSmoother::length_barrier_weight" | number | 0.1 | 0.1 |
| 41 | "ContourSmoother::air_pressure_weight" | number | 5.0 | 1.0 |
| 42 | "ContourSmoother::perturbation_range" | number | 0.01 / 0.01 / 0.01 / 0.01 / 0.01 / 0.01 / 0.1 / 0.01 / 0.01 / 0.01 | 0.01 |
| 43 | "ContourSmoother::puncture_flatness_thresh" | number | 0.2 / 0.2 / 0.2 / 0.2 / 0.4 / 0.4 / 0.4 / 0.2 / 0.2 / 0.2 | 0.1 |
| 44 | "ContourSmoother::puncture_corner_thresh" | number | 1.2 / 1.2 / 1.2 / 1.2 / 1.0 / 1.0 / 0.5 / 1.2 / 1.2 / 1.2 | 1.5 |
| 45 | "ContourSmoother::anti_inv_pot_meas_scale" | number | 1.5 | 0.75 |
| 46 | "ContourSmoother::anti_inv_pot_prior_scale" | number | 1.5 | 1.0 |
| 47 | "ContourSmoother::phase_0.cg_line_search_type" | number | 0 / 0 / 0 / 0 / 5 / 5 / 5 / 0 / 0 / 0 | 0 |
| 48 | "ContourSmoother::phase_0.cg_iter_for_restart" | number | 5 / 10 / 10 / 10 / 5 / 5 / 5 / 5 / 5 / 5 | 10 |
| 49 | "ContourSmoother::phase_0.cg_min_iter" | number | 10 | 80 |
| 50 | "ContourSmoother::phase_0.cg_max_iter" | number | 30 / 30 / 30 / 30 / 30 / 30 / 30 / 200 / 200 / 200 | 400 |
| 51 | "ContourSmoother::phase_0.cg_knock_out_count_down" | number | 10 / 10 / 10 / 10 / 10 / 10 / 10 / 5 / 5 / 5 | 10 |
| 52 | "ContourSmoother::phase_0.cg_use_eps_from_step" | number | 1 | 1 |
| 53 | "ContourSmoother::phase_0.cg_quad_line_srch_max_iter" | number | 1 | 3 |
| 54 | "ContourSmoother::phase_0.cg_min_eps" | number | 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 0.0001 / 0.0001 / 0.0001 | 0.0001 |
| 55 | "ContourSmoother::phase_0.cg_max_eps" | number | 0.01 | 0.001 |
| 56 | "ContourSmoother::phase_0.cg_step_fraction" | number | 0.1 | 0.1 |
| 57 | "ContourSmoother::phase_0.cg_rel_tol" | number | 1e-05 | 1e-05 |
| 58 | "ContourSmoother::phase_0.cg_abs_tol" | number | 1e-05 | 1e-05 |
| 59 | "ContourSmoother::phase_0.cg_quad_line_srch_rel_tol" | number | 0.001 | 0.001 |
| 60 | "ContourSmoother::phase_0.cg_max_step_size" | number | 0.3 | 0.3 |
| 61 | "ContourSmoother::phase_0.cg_num_blind_steps" | number | 50 | 50 |
| 62 | "ContourSmoother::phase_0.cg_num_seeing_steps" | number | 2 | 2 |
| 63 | "ContourSmoother::phase_0.cg_blind_blend_latest" | number | 0.5 | 0.5 |
| 64 | "ContourSmoother::phase_1.cg_line_search_type" | number | 0 / 0 / 0 / 0 / 5 / 5 / 5 / 0 / 0 / 0 | 0 |
| 65 | "ContourSmoother::phase_1.cg_iter_for_restart" | number | 5 / 100 / 100 / 100 / 25 / 25 / 25 / 5 / 5 / 5 | 10 |
| 66 | "ContourSmoother::phase_1.cg_min_iter" | number | 50 | 80 |
| 67 | "ContourSmoother::phase_1.cg_max_iter" | number | 200 / 200 / 200 / 200 / 225 / 225 / 225 / 200 / 200 / 200 | 400 |
| 68 | "ContourSmoother::phase_1.cg_knock_out_count_down" | number | 10 | 10 |
| 69 | "ContourSmoother::phase_1.cg_use_eps_from_step" | number | 1 | 1 |
| 70 | "ContourSmoother::phase_1.cg_quad_line_srch_max_iter" | number | 1 | 3 |
| 71 | "ContourSmoother::phase_1.cg_min_eps" | number | 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 0.0001 / 0.0001 / 0.0001 | 0.0001 |
| 72 | "ContourSmoother::phase_1.cg_max_eps" | number | 0.01 | 0.001 |
| 73 | "ContourSmoother::phase_1.cg_step_fraction" | number | 0.1 | 0.1 |
| 74 | "ContourSmoother::phase_1.cg_rel_tol" | number | 1e-05 | 1e-05 |
| 75 | "ContourSmoother::phase_1.cg_abs_tol" | number | 1e-05 | 1e-05 |
| 76 | "ContourSmoother::phase_1.cg_quad_line_srch_rel_tol" | number | 0.001 | 0.001 |
| 77 | "ContourSmoother::phase_1.cg_max_step_size" | number | 0.3 | 0.3 |
| 78 | "ContourSmoother::phase_1.cg_num_blind_steps" | number | 50 | 50 |
| 79 | "ContourSmoother::phase_1.cg_num_seeing_steps" | number | 2 | 2 |
| 80 | "ContourSmoother::phase_1.cg_blind_blend_latest" | number | 0.5 | 0.5 |
| 81 | "ContourSmoother::phase_2.cg_line_search_type" | number | 0 / 0 / 0 / 0 / 5 / 5 / 5 / 0 / 0 / 0 | 0 |
| 82 | "ContourSmoother::phase_2.cg_iter_for_restart" | number | 5 / 100 / 100 / 100 / 25 / 25 / 25 / 5 / 5 / 5 | 10 |
| 83 | "ContourSmoother::phase_2.cg_min_iter" | number | 20 | 80 |
| 84 | "ContourSmoother::phase_2.cg_max_iter" | number | 200 / 500 / 500 / 500 / 300 / 300 / 300 / 200 / 200 / 200 | 400 |
| 85 | "ContourSmoother::phase_2.cg_knock_out_count_down" | number | 10 | 10 |
| 86 | "ContourSmoother::phase_2.cg_use_eps_from_step" | number | 1 | 1 |
| 87 | "ContourSmoother::phase_2.cg_quad_line_srch_max_iter" | number | 1 | 3 |
| 88 | "ContourSmoother::phase_2.cg_min_eps" | number | 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 0.0001 / 0.0001 / 0.0001 | 0.0001 |
| 89 | "ContourSmoother::phase_2.cg_max_eps" | number | 0.01 | 0.001 |
| 90 | "ContourSmoother::phase_2.cg_step_fraction" | number | 0.1 | 0.1 |
| 91 | "ContourSmoother::phase_2.cg_rel_tol" | number | 1e-05 / 1e-05 / 1e-05 / 1e-05 / 2e-05 / 2e-05 / 2e-05 / 1e-05 / 1e-05 / 1e-05 | 1e-05 |
| 92 | "ContourSmoother::phase_2.cg_abs_tol" | number | 1e-05 / 1e-05 / 1e-05 / 1e-05 / 0.01 / 0.01 / 0.01 / 1e-05 / 1e-05 / 1e-05 | 1e-05 |
| 93 | "ContourSmoother::phase_2.cg_quad_line_srch_rel_tol" | number | 0.001 | 0.001 |
| 94 | "ContourSmoother::phase_2.cg_max_step_size" | number | 0.3 | 0.3 |
| 95 | "ContourSmoother::phase_2.cg_num_blind_steps" | number | 50 | 50 |
| 96 | "ContourSmoother::phase_2.cg_num_seeing_steps" | number | 2 | 2 |
| 97 | "ContourSmoother::phase_2.cg_blind_blend_latest" | number | 0.5 | 0.5 |
| 98 | "BezierFitter::max_iterations" | number | 20 / 20 / 20 / 20 / 20 / 20 / 20 / 10 / 10 / 10 | 10 |
| 99 | "BezierFitter::stat_thresh_initial" | number | 1e-08 / 1e-08 / 1e-08 / 1e-08 / 1e-08 / 1e-08 / 1e-08 / 0.0001 / 0.0001 / 0.0001 | 9.999999747378752e-05 |
| 100 | "BezierFitter::stat_thresh_final" | number | 0.2 / 0.7 / 0.6 / 0.5 / 0.2 / 0.2 / 0.2 / 10.0 / 3.0 / 0.5 | 0.009999999776482582 |
"""

SEGMENTATION = """
| 1 | 0.0012000000569969416 | 0.0012000000569969416 | 20.0 |
| 2 | 0.0010999999940395355 | 0.0010999999940395355 | 11.600564002990723 |
| 3 | 0.0010000000474974513 | 0.0010000000474974513 | 6.728653907775879 |
| 4 | 0.0008999999845400453 | 0.0008999999845400453 | 3.902808666229248 |
| 5 | 0.0007999999797903001 | 0.0007999999797903001 | 2.2637391090393066 |
| 6 | 0.000699999975040555 | 0.000699999975040555 | 1.3130323886871338 |
| 7 | 0.0006000000284984708 | 0.0006000000284984708 | 0.7615957856178284 |
| 8 | 0.0005000000237487257 | 0.0005000000237487257 | 0.4417470395565033 |
| 9 | 0.00039999998989515007 | 0.00039999998989515007 | 0.25622573494911194 |
| 10 | 0.0003000000142492354 | 0.0003000000142492354 | 0.14861814677715302 |
| 11 | 0.00019999999494757503 | 0.00019999999494757503 | 0.0862027108669281 |
| 12 | 9.999999747378752e-05 | 9.999999747378752e-05 | 0.05000000074505806 |
"""

CURVES = """
| 1 | 0.0012000000000000001 | 20.00000000000001 |
| 2 | 0.0011 | 12.355076835646473 |
| 3 | 0.001 | 7.6323961807364 |
| 4 | 0.0009000000000000001 | 4.71494206265464 |
| 5 | 0.0008 | 2.9126735729859767 |
| 6 | 0.0007 | 1.7993152895699334 |
| 7 | 0.0006000000000000001 | 1.1115339327095002 |
| 8 | 0.0005 | 0.686654357202708 |
| 9 | 0.0004 | 0.42418336713854465 |
| 10 | 0.00030000000000000003 | 0.26204090466999763 |
| 11 | 0.0002 | 0.1618767755640066 |
| 12 | 0.0001 | 0.1 |
"""

SMOOTHING_ALIASED = """
| 1 | [0.05, 0.01, 0.45] | [0.5, 0.5, 0.5] |
| 2 | [0.08620270870085897, 0.019956925494548066, 0.6353515635707694] | [0.7446945662442, 0.7446945662442, 0.7446945662442] |
| 3 | [0.14861813974730292, 0.03982788751949426, 0.897048020737381] | [1.1091399939872746, 1.1091399939872746, 1.1091399939872746] |
| 4 | [0.256225724166006, 0.07948421838317878, 1.2665352501634641] | [1.6519410534528962, 1.6519410534528962, 1.6519410534528962] |
| 5 | [0.44174702923897713, 0.15862606242654864, 1.7882114477974502] | [2.4603830525241834, 2.4603830525241834, 2.4603830525241834] |
| 6 | [0.7615958096191475, 0.31656885093401615, 2.5247620874516876] | [3.6644677801881542, 3.6644677801881542, 3.6644677801881542] |
| 7 | [1.3130324344878836, 0.6317740971984855, 3.5646923109036197] | [5.457818488166129, 5.457818488166129, 5.457818488166129] |
| 8 | [2.2637390492987755, 1.260826858717554, 5.0329618519584765] | [8.128815543368903, 8.128815543368903, 8.128815543368903] |
| 9 | [3.9028087568292342, 2.516222768095131, 7.106000404519674] | [12.106969530296436, 12.106969530296436, 12.106969530296436] |
| 10 | [6.728653727602239, 5.021607031056001, 10.032907706102433] | [18.03198884579169, 18.03198884579169, 18.03198884579169] |
| 11 | [11.600563544588898, 10.021583738168335, 14.165385773852003] | [26.8566482240742, 26.8566482240742, 26.8566482240742] |
| 12 | [20.00000000000001, 20.0, 20.000000000000014] | [40.00000000000001, 40.00000000000001, 40.00000000000001] |
"""

SMOOTHING_ANTI_ALIASED = """
| 1 | [0.05, 0.01, 0.45] | [0.25, 0.05, 0.005] |
| 2 | [0.0809383877820033, 0.01873817422860384, 0.5965512221738415] | [0.34960837362424557, 0.06565162172439419, 0.00809383877820033] |
| 3 | [0.13102045233499882, 0.035111917342151314, 0.7908296903935644] | [0.4889040596327604, 0.08620270870085897, 0.013102045233499882] |
| 4 | [0.21209168356927233, 0.0657933224657568, 1.0483787074125368] | [0.6836998125860022, 0.11318695246493873, 0.021209168356927235] |
| 5 | [0.343327178601354, 0.12328467394420663, 1.3898035537955133] | [0.9561087181015749, 0.14861813974730292, 0.0343327178601354] |
| 6 | [0.5557669663547501, 0.231012970008316, 1.842420019107248] | [1.3370544557738155, 0.1951404378414617, 0.055576696635475] |
| 7 | [0.8996576447849667, 0.4328761281083057, 2.4424398092355144] | [1.8697817349205381, 0.256225724166006, 0.08996576447849666] |
| 8 | [1.4563367864929884, 0.8111308307896872, 3.2378676739677568] | [2.614765405511559, 0.336432686380112, 0.14563367864929883] |
| 9 | [2.35747103132732, 1.5199110829529343, 4.292342040316974] | [3.6565755233193475, 0.44174702923897713, 0.235747103132732] |
| 10 | [3.8161980903682, 2.848035868435804, 5.690226422531671] | [5.113477686967605, 0.5800281772294446, 0.38161980903682] |
| 11 | [6.177538417823237, 5.336699231206311, 7.543358948460338] | [7.150858470818456, 0.7615958096191475, 0.6177538417823236] |
| 12 | [10.000000000000005, 10.000000000000012, 10.000000000000007] | [10.000000000000002, 1.0000000000000002, 1.0000000000000004] |
"""

ROWS = 10
PHASE_PREFIX = "ContourSmoother::phase_"


def cells(line):
    """The cells of one "| a | b | ... |" line, stripped."""
    line = line.strip()
    if not (line.startswith("|") and line.endswith("|")):
        raise ValueError("not a table line: " + line)
    return [c.strip() for c in line[1:-1].split("|")]


def lines(text):
    return [l for l in text.splitlines() if l.strip()]


def value(text):
    """One JSON number or array; json.loads keeps 5 an int and 42.0 a float."""
    return json.loads(text)


def parameters():
    """(name, ten row values, constructor value) for each parameter, in row order."""
    result = []
    for number, line in enumerate(lines(PARAMETERS), start=1):
        index, name, kind, rows, constructor = cells(line)
        if int(index) != number:
            raise ValueError("parameter %s out of order" % index)
        name = json.loads(name)
        parts = [p.strip() for p in rows.split(" / ")]
        if len(parts) == 1:
            parts = parts * ROWS
        if len(parts) != ROWS:
            raise ValueError("%s: expected 1 or %d row values" % (name, ROWS))
        row_values = [value(p) for p in parts]
        for v in row_values + [value(constructor)]:
            if kind == "number" and not isinstance(v, (int, float)):
                raise ValueError("%s: expected a number" % name)
            if kind == "3 numbers" and not (isinstance(v, list) and len(v) == 3):
                raise ValueError("%s: expected three numbers" % name)
        result.append((name, row_values, value(constructor)))
    if len(result) != 100:
        raise ValueError("expected 100 parameters, found %d" % len(result))
    return result


def constructor_order(names):
    """The row order with the phase keys regrouped by setting: phase 0, 1 and 2
    of the first phase-0 setting, then of the next, in the order of the phase-0
    keys. The non-phase keys keep their places around the block."""
    phase0 = [n[len(PHASE_PREFIX) + 2:] for n in names if n.startswith(PHASE_PREFIX + "0.")]
    first = next(i for i, n in enumerate(names) if n.startswith(PHASE_PREFIX))
    grouped = [PHASE_PREFIX + "%d.%s" % (p, s) for s in phase0 for p in range(3)]
    rest = [n for n in names if not n.startswith(PHASE_PREFIX)]
    if sorted(grouped) != sorted(n for n in names if n.startswith(PHASE_PREFIX)):
        raise ValueError("phase keys are not the same settings in every phase")
    return rest[:first] + grouped + rest[first:]


def per_control(text, width):
    table = []
    for number, line in enumerate(lines(text), start=1):
        row = cells(line)
        if int(row[0]) != number or len(row) != width + 1:
            raise ValueError("per-control table row %s malformed" % row[0])
        table.append([value(c) for c in row[1:]])
    if len(table) != 12:
        raise ValueError("per-control tables have 12 rows")
    return table


def smoothing(text):
    return [{"priorStrengths": a, "lengthPenalties": b} for a, b in per_control(text, 2)]


def document():
    params = parameters()
    names = [p[0] for p in params]
    by_name = {p[0]: p for p in params}
    profiles = [{name: by_name[name][1][row] for name in names} for row in range(ROWS)]
    constructor = {name: by_name[name][2] for name in constructor_order(names)}
    return {
        "profiles": profiles,
        "segmentation": per_control(SEGMENTATION, 3),
        "smoothing": [smoothing(SMOOTHING_ALIASED), smoothing(SMOOTHING_ANTI_ALIASED)],
        "curves": per_control(CURVES, 2),
        "constructor": constructor,
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "embed", "numeric_data.json")
    text = (json.dumps(document(), indent=2) + "\n").replace("\n", "\r\n")
    with open(out, "wb") as f:
        f.write(text.encode("ascii"))
    print("%s: %d bytes" % (out, len(text)), file=sys.stderr)


if __name__ == "__main__":
    main()
