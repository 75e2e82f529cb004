% plot-export.m: GNU Octave's look at a signal exported for MATLAB.
%
%   octave --no-gui --quiet tools/plot-export.m FILE [PNG]
%
% FILE is an exported \matlab\ file: the two-column text matrix (X and Y, one line per point)
% or the binary MAT-file with the variables t, x and y (seconds and volts, with its comment and
% source). The script loads it with `load`, prints one summary line, and plots X and Y: in a
% window when a display is there (it waits until the window is closed), into PNG when a second
% argument is given. A PNG is drawn with the OpenGL toolkit where there is a display, else
% with gnuplot's cairo terminal (Debian: gnuplot-nox; the OpenGL toolkit needs the FreeSans
% font of fonts-freefont-otf).
1;
args = argv();
if numel(args) < 1
  fprintf(2, "plot-export: give the exported file (and a PNG file to write)\n");
  exit(2);
end
file = args{1};
try
  m = load(file);
catch err
  fprintf(2, "plot-export: %s: %s\n", file, err.message);
  exit(1);
end
if isstruct(m)
  if ~all(isfield(m, {"t", "x", "y"}))
    fprintf(2, "plot-export: %s holds no variables t, x and y\n", file);
    exit(1);
  end
  t = m.t(:); x = m.x(:); y = m.y(:); axis_label = "time (s)";
  value_label = "";
  if isfield(m, "units") && ~isempty(strfind(m.units, "V"))
    value_label = "signal (V)";
  end
  if isfield(m, "comment") && ~isempty(strtrim(m.comment))
    title_text = [file " - " strtrim(m.comment)];
  end
else
  if isempty(m) || columns(m) ~= 2
    fprintf(2, "plot-export: %s is not a two-column matrix\n", file);
    exit(1);
  end
  x = m(:, 1); y = m(:, 2); t = (1:rows(m))'; axis_label = "point";
end
if ~exist("value_label", "var")
  value_label = "";
end
if ~exist("title_text", "var")
  title_text = file;
end
printf("plot-export: %s: %d points, X %g .. %g, Y %g .. %g\n", file, numel(x), min(x), max(x), min(y), max(y));

png = "";
if numel(args) >= 2
  png = args{2};
end
have_display = ~isempty(getenv("DISPLAY")) && any(ismember(available_graphics_toolkits(), {"qt", "fltk"}));
if isempty(png) && ~have_display
  exit(0);
end
try
  visible = "on";
  device = "-dpng";
  if ~isempty(png)
    visible = "off";
    if ~have_display
      % No display for the OpenGL toolkits: gnuplot draws the PNG itself (its cairo terminal
      % needs no Ghostscript).
      if ~any(strcmp(available_graphics_toolkits(), "gnuplot"))
        error("no toolkit draws without a display: install gnuplot-nox");
      end
      warning("off", "Octave:gnuplot-graphics");
      graphics_toolkit("gnuplot");
      device = "-dpngcairo";
    end
  end
  f = figure("visible", visible);
  plot(t, x, t, y);
  legend("X", "Y");
  xlabel(axis_label);
  if ~isempty(value_label)
    ylabel(value_label);
  end
  title(title_text, "interpreter", "none");
  if ~isempty(png)
    % print warns that Ghostscript is missing, which no PNG here needs.
    warning("off", "all");
    print(f, png, device);
    printf("plot-export: the plot is in %s\n", png);
  else
    waitfor(f);
  end
catch err
  fprintf(2, "plot-export: no plot: %s\n", err.message);
  exit(1);
end
