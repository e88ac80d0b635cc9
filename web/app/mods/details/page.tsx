export default function ModDetailsPage() {
  return null;
}
