import { Suspense } from "react";
import { ProjectDetails } from "@/components/content/project-details";

export default function ModDetailsPage() {
  return (
    <Suspense fallback={<p className="p-6 text-sm text-muted">Loading...</p>}>
      <ProjectDetails />
    </Suspense>
  );
}
