// POV-Ray 3.7 twin of scene.scn in this folder, shaded as the twins of
// bench/peers/ are (see the README there). knot_mesh2.inc is made
// by bench/make_knot.py.
#version 3.7;
global_settings {
  assumed_gamma 1.0
  ambient_light rgb 1
  max_trace_level 100     // zym3d: depth limit 100
  adc_bailout 0.01        // zym3d: rays of weight <= 0.01 are not traced
}
background { rgb 0 }
camera { perspective location <0, 20, 58>
         direction z right x*0.932615322 up y*0.699461495 sky <0, 1, 0> look_at <0, 14, 0> }
// zym3d's intensity 80: (80 / d)^2; POV-Ray's fade: 2 / (1 + d^2) times the colour.
light_source { <-25, 60, 50> color rgb <3200, 3200, 3200> fade_distance 1 fade_power 2 }
plane { <0, 1, 0>, -0.001 texture { pigment { rgbt <0.6, 0.6, 0.6, 0> } finish { ambient 0.1 diffuse 0.7 brilliance 1 phong 0 } } }
#include "knot_mesh2.inc"
object { MESH texture { pigment { rgbt <0.9, 0.85, 0.75, 0> } finish { ambient 0.1 diffuse 0.7 brilliance 1 phong 0 specular 0.3 roughness 0.05 metallic 1 } } }
